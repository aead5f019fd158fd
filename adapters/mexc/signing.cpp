#include "adapters/mexc/signing.hpp"

#include <nlohmann/json.hpp>

#include "foundation/hmac.hpp"

namespace tavro::adapters::mexc {

namespace {

std::string hex_hmac(const std::string& secret, const std::string& text) {
    return hmac::get_hmac(secret, text, hmac::TypeHash::sha256, true, false);
}

}  // namespace

std::string query_of(const http::Parameters& parameters) {
    const std::string query = http::query_text(parameters);
    return query.empty() ? query : query.substr(1);
}

std::string contract_signature(const std::string& api_key, const std::string& api_secret,
                               std::uint64_t request_time, const std::string& query) {
    return hex_hmac(api_secret, api_key + std::to_string(request_time) + query);
}

http::Headers contract_headers(const std::string& api_key, std::uint64_t request_time,
                               const std::string& signature) {
    return {{"ApiKey", api_key},
            {"Content-Type", "application/json"},
            {"Request-Time", std::to_string(request_time)},
            {"Signature", signature}};
}

std::string account_key_query(const http::Parameters& parameters, const std::string& api_secret,
                              std::uint64_t timestamp) {
    std::string query = query_of(parameters);
    if (!query.empty()) query += '&';
    query += "timestamp=" + std::to_string(timestamp);
    return query + "&signature=" + hex_hmac(api_secret, query);
}

std::string login_frame(const std::string& api_key, const std::string& api_secret,
                        std::uint64_t request_time) {
    const std::string time = std::to_string(request_time);
    const nlohmann::json frame = {{"method", "login"},
                                  {"param",
                                   {{"apiKey", api_key},
                                    {"reqTime", time},
                                    {"signature", hex_hmac(api_secret, api_key + time)}}}};
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::adapters::mexc
