#pragma once

#include <simdjson.h>

#include <optional>
#include <string>

// The trading connection's replies to "uta.order", "uta.amend" and "uta.cancel":
// {"id","op","code","msg","data":{"orderId","clientOid"}}. Failures are tavro::exception with an
// empty context, which the handler names.
namespace tavro::adapters::kucoin {

enum class TradingRequest { order, amend, cancel };

struct TradingReply {
    TradingRequest request = TradingRequest::order;
    // "id": the order's internal id, or the text of the moving or cancellation request's uid.
    std::string id;
    // "code" is "200000".
    bool success = false;
    // "msg"; empty when absent.
    std::string message;
    // "data"'s "orderId" and "clientOid"; read from successful order and cancel replies only.
    std::string venue_order_id;
    std::string client_order_id;
};

// The reply in `members` when its "op" is one of the three requests; nothing otherwise. A reply
// without a string "id" or "code", or a success without the ids its request needs ("orderId"
// for an order, both for a cancel), fails naming the missing field.
std::optional<TradingReply> read_trading_reply(simdjson::ondemand::object& members);

}  // namespace tavro::adapters::kucoin
