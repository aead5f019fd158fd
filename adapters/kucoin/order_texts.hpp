#pragma once

#include <string>

#include "foundation/currency.hpp"
#include "foundation/instrument.hpp"
#include "foundation/order.hpp"

// The order requests of the trading connection: compact JSON whose objects list their members in
// ascending byte order of the keys, so the envelope reads "args", "id", "op". "symbol" is the
// instrument's ticker, "tradeType" "FUTURES"; sizes carry at most 8 decimals, prices at most
// those of the instrument's tick or 8 where that is more, trailing zeros and a trailing point
// removed. Each throws the JSON library's error for a text that is not valid UTF-8.
namespace tavro::adapters::kucoin {

// "uta.order" with "id" and "clientOid" the order's internal id. A market order carries no
// "price"; "postOnly" is true for a post-only order only; limit and post-only orders are "LIMIT".
std::string place_order_text(const Order& order, const Instrument& instrument);

// "uta.amend" of the order `internal_order_id` to `price`, with "id" `request_id`.
std::string amend_order_text(const InternalOrderID& internal_order_id,
                             const currency::Currency<currency::ASSET>& price,
                             const std::string& request_id, const Instrument& instrument);

// "uta.cancel" with "id" `request_id`, naming the order by "clientOid" when the internal id is not
// empty, otherwise by "orderId" when the venue's id is not empty, otherwise by neither.
std::string cancel_order_text(const InternalOrderID& internal_order_id,
                              const ExternalOrderID& external_order_id,
                              const std::string& request_id, const std::string& ticker);

}  // namespace tavro::adapters::kucoin
