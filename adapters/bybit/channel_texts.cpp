#include "adapters/bybit/channel_texts.hpp"

#include <nlohmann/json.hpp>

namespace tavro::adapters::bybit {

std::string book_topic(const std::string& channel, const std::string& ticker) {
    return channel + ticker;
}

std::string subscription_frame(const std::string& operation, const std::string& channel,
                               const std::string& ticker) {
    const nlohmann::json frame = {{"op", operation},
                                  {"args", {book_topic(channel, ticker), "tickers." + ticker}}};
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::adapters::bybit
