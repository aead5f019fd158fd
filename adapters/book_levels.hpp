#pragma once

#include <simdjson.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/orderbook.hpp"

// Book levels as the venues write them: an array of [price, size, ...] entries, price and size
// each a decimal number in a JSON string.
namespace tavro::adapters {

// One book level: the venue's price and size; the entries after the size are not read.
struct BookLevel {
    double price = 0;
    double size = 0;
};

// What a level with fewer than two entries reads as.
enum class ShortLevel {
    // 0 for what it lacks.
    zero_filled,
    // A NUMBER_ERROR.
    refused,
};

// Reads the level array `side` into `levels` (emptied first), in order. A negative price or size
// is a NUMBER_ERROR, as no venue sends one. The first error met ends the side and is thrown as
// simdjson::simdjson_error: no later entry is looked at.
void read_book_levels(simdjson::ondemand::value side, std::vector<BookLevel>& levels,
                      ShortLevel short_level = ShortLevel::zero_filled);

// Reads the level array `key` of `object` into `levels` as above, a level with fewer than two
// entries refused; a side the object leaves out has no levels. A side that cannot be read fails
// with tavro::exception naming `field` (empty context).
void read_book_side(simdjson::ondemand::object& object, const char* key, const char* field,
                    std::vector<BookLevel>& levels);

// Replaces the side's levels with `levels`, each stamped with the venue time `ts`. Of two levels
// at one price the later wins. Levels in the side's order (as the venues send them) are merged
// into the map in one walk: a level at a price the side holds is written in place, and the map
// is changed only where the prices moved. Others move the old map nodes over to the new prices,
// so that a book of unchanged depth allocates nothing.
template <typename Side>
void replace_levels(Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    const auto before = side.key_comp();
    bool in_order = true;
    for (std::size_t index = 1; index < levels.size() && in_order; ++index) {
        in_order = before(levels[index - 1].price, levels[index].price);
    }
    if (in_order) {
        auto at = side.begin();
        for (const BookLevel& level : levels) {
            while (at != side.end() && before(at->first, level.price)) at = side.erase(at);
            const Orderbook::line line{level.price, level.size, ts};
            if (at != side.end() && !before(level.price, at->first)) {
                // A key of another zero keeps no node: the map holds the price as sent.
                if (std::bit_cast<std::uint64_t>(at->first) ==
                    std::bit_cast<std::uint64_t>(level.price)) {
                    at->second = line;
                    ++at;
                } else {
                    auto node = side.extract(at++);
                    node.key() = level.price;
                    node.mapped() = line;
                    side.insert(at, std::move(node));
                }
            } else {
                side.emplace_hint(at, level.price, line);
            }
        }
        side.erase(at, side.end());
        return;
    }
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

// Changes the side level by level: a positive size inserts or replaces the level at its price,
// stamped with the venue time `ts`; a size of 0 or less removes it.
template <typename Side>
void apply_level_changes(Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    for (const BookLevel& level : levels) {
        if (level.size > 0) {
            side.insert_or_assign(level.price, Orderbook::line{level.price, level.size, ts});
        } else {
            side.erase(level.price);
        }
    }
}

}  // namespace tavro::adapters
