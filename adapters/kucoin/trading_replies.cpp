#include "adapters/kucoin/trading_replies.hpp"

#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

std::optional<TradingRequest> request_of(std::string_view op) {
    if (op == "uta.order") return TradingRequest::order;
    if (op == "uta.amend") return TradingRequest::amend;
    if (op == "uta.cancel") return TradingRequest::cancel;
    return std::nullopt;
}

void read_reply_ids(object& members, TradingReply& reply) {
    object data;
    if (const auto error = members.find_field_unordered("data").get_object().get(data)) {
        unreadable("data", error);
    }
    reply.venue_order_id = required_string(data, "orderId");
    if (reply.request == TradingRequest::cancel) {
        reply.client_order_id = required_string(data, "clientOid");
    }
}

}  // namespace

std::optional<TradingReply> read_trading_reply(object& members) {
    const auto op = string_member(members, "op");
    if (!op) return std::nullopt;
    const auto request = request_of(*op);
    if (!request) return std::nullopt;
    TradingReply reply;
    reply.request = *request;
    reply.id = required_string(members, "id");
    reply.success = required_string(members, "code") == "200000";
    reply.message = string_copy(members, "msg").value_or("");
    if (reply.success && reply.request != TradingRequest::amend) read_reply_ids(members, reply);
    return reply;
}

}  // namespace tavro::adapters::kucoin
