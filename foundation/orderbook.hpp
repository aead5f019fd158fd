#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace tavro {

// The order book of the selected instrument. A plain record: its owner guards it.
class Orderbook {
public:
    struct line {
        double price = 0;
        double size = 0;
        // The venue's time of the update that carried the level, in milliseconds since the
        // epoch.
        std::uint64_t count = 0;
    };

    Orderbook() = default;
    Orderbook(const Orderbook&) = default;
    Orderbook(Orderbook&&) = default;
    Orderbook& operator=(const Orderbook&) = default;
    Orderbook& operator=(Orderbook&&) = default;
    ~Orderbook();

    // The price of the ask level at `ask_index`, counted from the lowest ask; NaN when there is
    // no such level.
    double best_ask() const;
    // The price of the bid level at `bid_index`, counted from the highest bid; NaN when there is
    // no such level.
    double best_bid() const;

    // Ascending by price: the best ask first.
    std::map<double, line> asks;
    // Descending by price: the best bid first.
    std::map<double, line, std::greater<double>> bids;
    std::int32_t ask_index = 0;
    std::int32_t bid_index = 0;
    // The book's last update.
    std::chrono::system_clock::time_point timestamp{};
    // The venue's sequence number of the book; older updates are dropped.
    std::uint64_t version = 0;
};

}  // namespace tavro
