#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "adapters/okx/market_data_parse.hpp"
#include "foundation/orderbook.hpp"

namespace tavro::adapters::okx {

// Replaces the side's levels with `levels`, each stamped with the venue time `ts`, moving the old
// map nodes over to the new prices so that a book of unchanged depth allocates nothing. Of two
// levels at one price the later wins.
template <typename Side>
void replace_levels(Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    Side previous;
    previous.swap(side);
    for (const BookLevel& level : levels) {
        const Orderbook::line line{level.price, level.size, ts};
        if (previous.empty()) {
            side.insert_or_assign(level.price, line);
            continue;
        }
        auto node = previous.extract(previous.begin());
        node.key() = level.price;
        node.mapped() = line;
        auto placed = side.insert(std::move(node));
        if (!placed.inserted) placed.position->second = line;
    }
}

}  // namespace tavro::adapters::okx
