#pragma once

#include <string>
#include <string_view>
#include <vector>

// The frames the adapter sends on the venue's WebSocket connections besides the login and the
// orders.
namespace tavro::adapters::kucoin {

// The keep-alive of every connection.
inline constexpr std::string_view PING_FRAME = R"({"op":"ping"})";

// The subscriptions of the public connection for `ticker`, in order: the order book of `depth`
// levels, the trades, the mark price and the funding rate.
std::vector<std::string> public_subscriptions(const std::string& ticker, const std::string& depth);

// A subscription of the private connection: the venue answers it under its "id".
struct Subscription {
    std::string id;
    std::string frame;
};

// The subscriptions of the position and the orders of `ticker`, in that order. The venue adds
// each to those the private connection has already.
std::vector<Subscription> instrument_subscriptions(const std::string& ticker);

// The subscriptions of the private connection, in order: those of each of `tickers`, the
// instruments it is to follow (none without one), then the leverage and the executions.
std::vector<Subscription> private_subscriptions(const std::vector<std::string>& tickers);

}  // namespace tavro::adapters::kucoin
