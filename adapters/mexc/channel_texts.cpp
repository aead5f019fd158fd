#include "adapters/mexc/channel_texts.hpp"

#include <nlohmann/json.hpp>

namespace tavro::adapters::mexc {

std::string subscription_frame(const std::string& method, const std::string& symbol) {
    const nlohmann::json frame = {{"method", method}, {"param", {{"symbol", symbol}}}};
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::adapters::mexc
