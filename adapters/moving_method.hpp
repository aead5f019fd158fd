#pragma once

#include <cstdint>
#include <string>

namespace tavro {

// How an order's target price is chosen when it is moved. Any other value never moves an order.
enum class MovingMethod : std::int32_t {
    // The best price of the order's own side.
    maker = 1,
    // One tick inside the opposite side.
    maker_tick = 2
};

// "maker", "maker tick"; "undefined" for every other value.
std::string moving_method_label(MovingMethod method);

// The venue's account mode, as the venue reports it; the core only shows it.
enum class AccountMode : std::int32_t {};

}  // namespace tavro
