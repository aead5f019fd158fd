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

// A position-list reply read whole.
struct PositionList {
    // The elements of "result"."list" whose "symbol" is a string, in order.
    std::vector<PositionRecord> records;
    // Every element was such a record and no further page follows ("nextPageCursor" absent or
    // empty): a symbol the list lacks holds no position.
    bool whole = false;
};

// Reads a position-list reply. An element without a "size" string, or a number text the venue
// numbers refuse (a negative size, entry or liquidation price among them), fails the reading.
// Throws tavro::exception with the context "tavro::adapters::bybit::read_positions()".
PositionList read_positions(std::string_view reply);

// What the venue lists for a symbol it holds no position in: "size" "0", "avgPrice" "0", an
// empty "liqPrice" and "unrealisedPnl" "0".
PositionRecord flat_position(const std::string& symbol);

// A size counts as an open position unless it rounds to 0 at 8 decimals.
bool is_open_size(double size);

// Puts the symbol of every record with an open size into `open` and takes the others out of it.
void track_open_positions(std::set<std::string>& open, const std::vector<PositionRecord>& records);

}  // namespace tavro::adapters::bybit
