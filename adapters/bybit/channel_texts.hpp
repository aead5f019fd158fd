#pragma once

#include <string>
#include <string_view>

// The texts the adapter sends on the venue's WebSocket channels besides "auth".
namespace tavro::adapters::bybit {

// The keep-alive of every channel.
inline constexpr std::string_view PING_FRAME = R"({"op":"ping"})";

// The subscription of the private channel, sent once it is authenticated.
inline constexpr std::string_view PRIVATE_TOPICS_FRAME =
    R"({"args":["wallet","position","order"],"op":"subscribe"})";

// The order-book topic of a channel key ("orderbook.1.") and a ticker: the key, then the ticker.
std::string book_topic(const std::string& channel, const std::string& ticker);

// {"args":[book topic, "tickers." + ticker],"op":operation} for "subscribe" or "unsubscribe".
std::string subscription_frame(const std::string& operation, const std::string& channel,
                               const std::string& ticker);

}  // namespace tavro::adapters::bybit
