#pragma once

#include <cstdint>

// How many decimals a price is written with, from the tick of its instrument: a price on the tick
// keeps every digit it has.
namespace tavro::adapters {

// The entry and liquidation prices a robot reads: the tick's decimals, at least 2 (2 while no
// tick is known).
std::uint8_t position_price_decimals(double tick_size);

// An order's price sent to the venue: the tick's decimals, at least 8.
std::uint8_t order_price_decimals(double tick_size);

}  // namespace tavro::adapters
