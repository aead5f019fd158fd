#include "adapters/bybit/signing.hpp"

#include <nlohmann/json.hpp>

#include "foundation/hmac.hpp"

namespace tavro::adapters::bybit {

namespace {

constexpr std::chrono::seconds AUTH_LIFETIME{5};

std::string hex_hmac(const std::string& secret, const std::string& text) {
    return hmac::get_hmac(secret, text, hmac::TypeHash::sha256, true, false);
}

}  // namespace

std::string signed_query(const http::Parameters& parameters) {
    const std::string query = http::query_text(parameters);
    return query.empty() ? query : query.substr(1);
}

std::string get_sign(const std::string& api_key, const std::string& api_secret,
                     std::uint64_t timestamp, const std::string& payload) {
    return hex_hmac(api_secret, std::to_string(timestamp) + api_key + RECV_WINDOW + payload);
}

http::Headers signing_headers(const std::string& api_key, const std::string& signature,
                              std::uint64_t timestamp) {
    return {{"X-BAPI-API-KEY", api_key},
            {"X-BAPI-SIGN", signature},
            {"X-BAPI-TIMESTAMP", std::to_string(timestamp)},
            {"X-BAPI-RECV-WINDOW", RECV_WINDOW}};
}

std::uint64_t auth_expiry(std::chrono::system_clock::time_point now) {
    return timestamp_milliseconds(now + AUTH_LIFETIME);
}

std::string auth_frame(const std::string& api_key, const std::string& api_secret,
                       std::uint64_t expires) {
    const std::string expiry = std::to_string(expires);
    const nlohmann::json frame = {
        {"op", "auth"}, {"args", {api_key, expiry, hex_hmac(api_secret, "GET/realtime" + expiry)}}};
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::adapters::bybit
