#pragma once

#include <optional>
#include <vector>

#include "support/venue_texts.hpp"

namespace tavro::test {

// What the local venues' small matching engines share: a book of numeric levels and the trades an
// order makes against it.

// One level of a book: price and size.
struct BookLevel {
    double price = 0;
    double size = 0;
};

// `levels` (anything with "price" and "size" texts, as a venue writes them) as numbers; a text
// without a number reads as 0.
template <typename Level>
std::vector<BookLevel> numeric_levels(const std::vector<Level>& levels) {
    std::vector<BookLevel> read;
    read.reserve(levels.size());
    for (const auto& level : levels) {
        read.push_back({number_or_zero(level.price), number_or_zero(level.size)});
    }
    return read;
}

// True when `value` is a whole multiple of `step` (within rounding).
bool multiple_of(double value, double step);

// True when a buy (or a sell) at `price` trades with `level` of the other side.
bool crosses(bool buy, double price, const BookLevel& level);

// The trades of an order entering the book as a taker: against the other side's `levels` (best
// first), each at its level's price and at most its size, `quantity` in all; a limit order
// (`limit` set) only with the levels its price crosses, a market order with any.
std::vector<BookLevel> taker_trades(const std::vector<BookLevel>& levels, bool buy,
                                    std::optional<double> limit, double quantity);

// What a resting order at `price` trades when the other side's book now stands at `levels`:
// at its own price, the best level's size at most, `left` at most; 0 when the best level does
// not cross it.
double resting_trade(const std::vector<BookLevel>& levels, bool buy, double price, double left);

// A net position in one instrument: contracts (negative when short) and their average entry price.
struct NetPosition {
    double size = 0;
    double average_price = 0;
};

// A trade of `change` contracts (negative when sold) at `price` moves `position`: an increase
// averages the entry price, a reversal starts again at `price`, and a size within half a `lot`
// of 0 is 0. Returns the profit of the contracts it closes, per unit of contract value: the price
// difference (the reciprocal prices' when `inverse`) times the contracts, in the position's
// favour; 0 when it closes none.
double trade_position(NetPosition& position, double change, double price, bool inverse, double lot);

}  // namespace tavro::test
