#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/currency.hpp"
#include "foundation/order.hpp"

// The texts of the order requests sent on the private connection: compact JSON whose objects
// list their members in ascending byte order of the keys.
namespace tavro::adapters::okx {

// The instrument a request names: its venue symbol and numeric venue code, and its tick, which
// sets the decimals of the prices sent (NaN: not known).
struct InstrumentName {
    std::string ticker;
    std::uint32_t code = 0;
    double tick_size = std::numeric_limits<double>::quiet_NaN();
};

// "market", "limit", "post_only", "ioc", "fok"; empty for any other value.
std::string order_type_text(OrderType type);
// "buy" for buy, "sell" for every other value.
std::string side_text(OrderSide side);
// The quantity with exactly its own decimals, trailing zeros kept.
std::string quantity_text(const currency::Currency<currency::CONT>& quantity);
// The price with the decimals of the tick, at least 8, trailing zeros and then a trailing point
// removed: a price on the tick goes out as it is.
std::string price_text(const currency::Currency<currency::ASSET>& price, double tick_size);

// Every type but market carries a price. Throws the JSON library's error for a text that is not
// valid UTF-8.
std::string place_order_text(const std::string& request_id, const InstrumentName& instrument,
                             OrderType type, const std::string& client_order_id, OrderSide side,
                             const currency::Currency<currency::CONT>& quantity,
                             const currency::Currency<currency::ASSET>& price, bool reduce_only);

std::string amend_order_text(const std::string& request_id, const InstrumentName& instrument,
                             const std::string& client_order_id,
                             const currency::Currency<currency::ASSET>& new_price,
                             const std::string& amend_request_id);

std::string cancel_order_text(const std::string& request_id, const InstrumentName& instrument,
                              const ExternalOrderID& venue_order_id);
std::string cancel_order_text(const std::string& request_id, const InstrumentName& instrument,
                              const InternalOrderID& client_order_id);

}  // namespace tavro::adapters::okx
