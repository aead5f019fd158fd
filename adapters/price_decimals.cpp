#include "adapters/price_decimals.hpp"

#include <algorithm>

#include "foundation/currency.hpp"

namespace tavro::adapters {

namespace {

constexpr std::uint8_t POSITION_PRICE_DECIMALS = 2;
// Fewer would round a price off the tick to another price: it goes out as given, for the venue to
// judge.
constexpr std::uint8_t ORDER_PRICE_DECIMALS = 8;

}  // namespace

std::uint8_t position_price_decimals(double tick_size) {
    return std::max(POSITION_PRICE_DECIMALS, currency::decimals_of_step(tick_size));
}

std::uint8_t order_price_decimals(double tick_size) {
    return std::max(ORDER_PRICE_DECIMALS, currency::decimals_of_step(tick_size));
}

}  // namespace tavro::adapters
