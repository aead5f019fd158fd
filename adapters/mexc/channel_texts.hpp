#pragma once

#include <array>
#include <string>

// The frames the adapter writes on the venue's channel besides the login.
namespace tavro::adapters::mexc {

// The keep-alive.
inline constexpr char PING_FRAME[] = R"({"method":"ping"})";

// The market-data subscriptions of a symbol, in the order they are sent.
inline constexpr std::array<const char*, 4> SUBSCRIPTIONS = {"sub.depth", "sub.index.price",
                                                             "sub.fair.price", "sub.deal"};

// {"method":<method>,"param":{"symbol":<symbol>}}.
std::string subscription_frame(const std::string& method, const std::string& symbol);

}  // namespace tavro::adapters::mexc
