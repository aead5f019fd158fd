#include <cstdio>
#include <ctime>

#include "adapters/okx/okx_server.hpp"
#include "foundation/commons.hpp"
#include "foundation/hmac.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters {

namespace {

struct Credentials {
    std::string key;
    std::string secret;
    std::string passphrase;
};

// Read afresh for every request, so a registry edited while running takes effect at once.
Credentials read_credentials(const JsonRegistry& registry) {
    return {registry.get_string("api_key", ""), registry.get_string("api_secret", ""),
            registry.get_string("api_passphrase", "")};
}

std::map<std::string, std::string> authentication_headers(const Credentials& credentials,
                                                          const std::string& signature,
                                                          const std::string& timestamp) {
    return {{"OK-ACCESS-KEY", credentials.key},
            {"OK-ACCESS-SIGN", signature},
            {"OK-ACCESS-TIMESTAMP", timestamp},
            {"OK-ACCESS-PASSPHRASE", credentials.passphrase}};
}

}  // namespace

std::string OkxServer::get_sign(const std::string& secret, const std::string& timestamp,
                                const std::string& method, const std::string& path,
                                const std::string& body) {
    return commons::base64_encode(hmac::get_hmac(secret, timestamp + method + path + body,
                                                 hmac::TypeHash::sha256, false, false));
}

std::string OkxServer::get_sign(const std::string& secret, const std::int64_t& timestamp,
                                const std::string& method, const std::string& path,
                                const std::string& body) {
    return get_sign(secret, std::to_string(timestamp), method, path, body);
}

std::string OkxServer::rest_timestamp(const time_point& time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%FT%T", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds % 1000));
    return std::string(text, length) + fraction;
}

std::string OkxServer::query_text(const std::map<std::string, std::string>& params) {
    std::string query;
    for (const auto& [key, value] : params) {
        query += query.empty() ? "?" : "&";
        query += key + "=" + value;
    }
    return query;
}

std::string OkxServer::http_get(const std::string& path,
                                const std::map<std::string, std::string>& params) {
    const std::string timestamp = rest_timestamp(std::chrono::system_clock::now());
    const Credentials credentials = read_credentials(*registry);
    const std::string signature =
        get_sign(credentials.secret, timestamp, "GET", path, query_text(params));
    return http::get(rest_api_url + path, params,
                     authentication_headers(credentials, signature, timestamp),
                     {rest_connect_timeout, rest_total_timeout}, http::FailureReport::box);
}

std::string OkxServer::http_post(const std::string& path, const std::string& body) {
    const std::string timestamp = rest_timestamp(std::chrono::system_clock::now());
    const Credentials credentials = read_credentials(*registry);
    const std::string signature = get_sign(credentials.secret, timestamp, "POST", path, body);
    return http::post_json(rest_api_url + path, body,
                           authentication_headers(credentials, signature, timestamp),
                           {rest_connect_timeout, rest_total_timeout}, http::FailureReport::box);
}

}  // namespace tavro::adapters
