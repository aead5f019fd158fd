#pragma once

#include <chrono>
#include <string>

#include "foundation/currency.hpp"
#include "foundation/instrument.hpp"
#include "foundation/order.hpp"
#include "foundation/uid.hpp"

// The texts of the order requests sent on the trade channel: compact JSON whose objects list
// their members in ascending byte order of the keys, so the envelope reads "args", "header", "op",
// "reqId". "category" and "symbol" are the instrument's contract type text and ticker; "header"
// holds "X-BAPI-TIMESTAMP", the given time in whole milliseconds since the epoch. Each throws the
// JSON library's error for a text that is not valid UTF-8.
namespace tavro::adapters::bybit {

using RequestTime = std::chrono::system_clock::time_point;

// "order.create" with "reqId" and "orderLinkId" the order's internal id. A market order carries
// no "price"; "timeInForce" is "PostOnly", "IOC" or "FOK" for those three types only, any other
// type is a plain "Limit"; "reduceOnly" only on linear and inverse contracts. "qty" carries 8
// decimals, "price" those of the instrument's tick, at least 8; both keep their trailing zeros.
std::string create_order_text(const Order& order, const Instrument& instrument, RequestTime now);

// "order.amend" of the order `internal_order_id` to `price` (written as in "order.create"), with
// "reqId" the moving request's uid text. Nothing else of the order is sent.
std::string amend_order_text(const InternalOrderID& internal_order_id,
                             const currency::Currency<currency::ASSET>& price,
                             const std::string& request_uid, const Instrument& instrument,
                             RequestTime now);

// "order.cancel" naming the order by "orderLinkId" when the internal id is not empty, otherwise
// by "orderId" when the venue's id is not empty, otherwise by neither.
std::string cancel_order_text(const InternalOrderID& internal_order_id,
                              const ExternalOrderID& external_order_id, const uid& request,
                              const Instrument& instrument, RequestTime now);

}  // namespace tavro::adapters::bybit
