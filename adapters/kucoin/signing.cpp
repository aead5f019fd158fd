#include "adapters/kucoin/signing.hpp"

#include <nlohmann/json.hpp>

#include "foundation/commons.hpp"
#include "foundation/hmac.hpp"

namespace tavro::adapters::kucoin {

namespace {

constexpr char LOGIN_PATH[] = "POST/api/websocket/users/verify";

}  // namespace

std::string timestamp_text(std::chrono::system_clock::time_point time) {
    const auto count =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // No clock here shows a time before the epoch.
    return std::to_string(count < 0 ? 0 : count);
}

std::string base64_hmac(const std::string& secret, const std::string& text) {
    return commons::base64_encode(
        hmac::get_hmac(secret, text, hmac::TypeHash::sha256, false, false));
}

std::string prehash(const std::string& timestamp, const std::string& method,
                    const std::string& path, const std::string& query_or_body) {
    return timestamp + method + path + query_or_body;
}

http::Headers signing_headers(const ApiCredentials& credentials, const std::string& timestamp,
                              const std::string& signed_text) {
    return {{"KC-API-KEY", credentials.key},
            {"KC-API-KEY-VERSION", "3"},
            {"KC-API-PASSPHRASE", base64_hmac(credentials.secret, credentials.passphrase)},
            {"KC-API-SIGN", base64_hmac(credentials.secret, signed_text)},
            {"KC-API-TIMESTAMP", timestamp}};
}

std::string login_frame(const ApiCredentials& credentials, const std::string& timestamp,
                        LoginConnection connection) {
    nlohmann::json frame = {
        {"kc-api-key", credentials.key},
        {"kc-api-passphrase", base64_hmac(credentials.secret, credentials.passphrase)},
        {"kc-api-sign", base64_hmac(credentials.secret, timestamp + LOGIN_PATH)},
        {"kc-api-timestamp", timestamp},
        {"op", "auth"}};
    if (connection == LoginConnection::private_push) frame["id"] = "private-channel-auth";
    return frame.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro::adapters::kucoin
