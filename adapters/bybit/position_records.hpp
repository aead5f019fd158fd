#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The positions poll's reply read whole into plain values, so that a reply failing part way
// changes nothing.
namespace tavro::adapters::bybit {

// One element of a position-list reply.
struct PositionRecord {
    std::string symbol;
    // "size", negative when "side" is "Sell".
    double size = 0;
    // Each set only when the venue sent a string: "liqPrice" (NaN when empty), "unrealisedPnl"
    // (NaN when empty) and "avgPrice" (0 when empty).
    std::optional<double> liquidation_price;
    std::optional<double> unrealised_profit;
    std::optional<double> entry_price;
};

// The elements of "result"."list" whose "symbol" is a string, in order. An element without a
// "size" string, or a number text the venue numbers refuse (a negative size, entry or
// liquidation price among them), fails the reading. Throws
// tavro::exception with the context "tavro::adapters::bybit::read_positions()".
std::vector<PositionRecord> read_positions(std::string_view reply);

// A size counts as an open position unless it rounds to 0 at 8 decimals.
bool is_open_size(double size);

// Puts the symbol of every record with an open size into `open` and takes the others out of it.
void track_open_positions(std::set<std::string>& open, const std::vector<PositionRecord>& records);

}  // namespace tavro::adapters::bybit
