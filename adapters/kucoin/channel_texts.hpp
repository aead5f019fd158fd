#pragma once

#include <optional>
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

// The subscriptions of the private connection, in order: the position and the orders of `ticker`
// (left out without one), the leverage and the executions.
std::vector<std::string> private_subscriptions(const std::optional<std::string>& ticker);

}  // namespace tavro::adapters::kucoin
