#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_numbers.hpp"
#include "foundation/order.hpp"

// Readers of the venue's order objects and operation-reply elements: frame values in, plain values
// out. Every key is looked up by scanning the object, so keys may come in any order. A value of
// the wrong kind raises the parser's simdjson_error (INCORRECT_TYPE, NUMBER_ERROR, ...).
namespace tavro::adapters::okx {

// The members of a venue order object, each set only when the object holds its key; a numeric
// key holding the empty text counts as absent, and so do "state" and "ordType" texts that name
// no known value ("state" as order_status_of reads it). A quantity ("sz") of zero or below, or a
// negative size or price, is a NUMBER_ERROR.
struct OrderFields {
    std::optional<double> quantity;
    std::optional<double> price;
    std::optional<double> average_price;
    std::optional<double> filled_quantity;
    // Sign reversed: what the venue reports as a negative fee is a fee paid.
    std::optional<double> fee;
    std::optional<double> pnl;
    std::optional<OrderStatus> status;
    std::optional<std::string> venue_order_id;
    std::optional<std::string> client_order_id;
    // "T" taker, "M" maker, any other text 0.
    std::optional<MarketRole> market_role;
    std::optional<bool> reduce_only;
    // "buy", "sell", any other text 0.
    std::optional<OrderSide> side;
    std::optional<OrderType> type;
    std::optional<Order::time_point> creation_time;
    std::optional<std::string> instrument_ticker;
};

OrderFields read_order_object(simdjson::ondemand::object& object);

// The core's status of an order in one of the venue's documented states, the one reading of the
// "orders" channel and the order queries alike: "live" and "partially_filled" are open (live),
// "filled" filled, "canceled" and "mmp_canceled" (ended by market maker protection) cancelled.
// Nothing for any other text.
std::optional<OrderStatus> order_status_of(std::string_view state);

// Why the venue ended a cancelled order, from its object's "cancelSource": the reason and the
// venue's sentence for the source. An object without a source, or with the empty text, gives the
// unspecified reason and no sentence; a source that is no integer is a NUMBER_ERROR.
struct CancellationCause {
    OrderCancellationReason reason = OrderCancellationReason::unspecified;
    std::string note;
};
CancellationCause read_cancellation_cause(simdjson::ondemand::object& object);
// 1 user request, 31 participate-do-not-initiate, every other code unspecified.
OrderCancellationReason cancellation_reason_of(std::int64_t code);

// A required string member; NO_SUCH_FIELD when absent.
std::string read_text(simdjson::ondemand::object& object, std::string_view key);
// A required integer-in-a-string member.
std::int64_t read_integer(simdjson::ondemand::object& object, std::string_view key);

}  // namespace tavro::adapters::okx
