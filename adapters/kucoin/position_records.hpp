#pragma once

#include <optional>
#include <string>
#include <string_view>

// The position poll's reply read whole into plain values, so that a reply failing part way
// changes nothing.
namespace tavro::adapters::kucoin {

struct PositionReading {
    // Elements of "data", of every symbol.
    double count = 0;
    // Of the last element of the instrument's symbol. The list holds open positions only: without
    // one the account is flat there, which the venue's position push shows as a size, prices and
    // profit of 0.
    double size = 0;
    double entry_price = 0;
    double liquidation_price = 0;
    double unrealised_profit = 0;
};

// Reads an open-list reply for `ticker`; nothing when the reply holds no "data" list. An element
// needs a "symbol" string, and one of the ticker "size", "entryPrice", "liquidationPrice" and
// "unrealizedPnL" strings, the two prices never negative (the size is signed, negative for a
// short). Fails with tavro::exception (a RefusedReply for a venue's error code), context
// "tavro::adapters::kucoin::read_positions()".
std::optional<PositionReading> read_positions(std::string_view reply, const std::string& ticker);

}  // namespace tavro::adapters::kucoin
