#include "foundation/orderbook.hpp"

#include <cstddef>
#include <iterator>
#include <limits>

namespace tavro {

namespace {

// The price of the level `index` steps from the side's best; a negative index, read as unsigned,
// is out of range like any index past the last level.
template <typename Side>
double price_at(const Side& side, std::int32_t index) {
    const auto position = static_cast<std::uint32_t>(index);
    if (position >= side.size()) return std::numeric_limits<double>::quiet_NaN();
    return std::next(side.begin(), static_cast<std::ptrdiff_t>(position))->second.price;
}

}  // namespace

Orderbook::~Orderbook() = default;

double Orderbook::best_ask() const { return price_at(asks, ask_index); }

double Orderbook::best_bid() const { return price_at(bids, bid_index); }

}  // namespace tavro
