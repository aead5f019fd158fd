#pragma once

#include <string>
#include <string_view>

// The position poll's reply read whole into plain values, so that a reply failing part way
// changes nothing.
namespace tavro::adapters::kucoin {

struct PositionReading {
    // Elements of "data", of every symbol.
    double count = 0;
    // Of the last element of the instrument's symbol; a size of 0 and NaN prices without one.
    double size = 0;
    double entry_price;
    double liquidation_price;
    double unrealised_profit;
};

// Reads an open-list reply for `ticker`. An element needs a "symbol" string, and one of the
// ticker "size", "entryPrice", "liquidationPrice" and "unrealizedPnL" strings, the two prices
// never negative (the size is signed, negative for a short). Fails with
// tavro::exception (a RefusedReply for a venue's error code), context
// "tavro::adapters::kucoin::read_positions()".
PositionReading read_positions(std::string_view reply, const std::string& ticker);

}  // namespace tavro::adapters::kucoin
