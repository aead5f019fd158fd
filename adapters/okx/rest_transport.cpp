#include "adapters/okx/okx_server.hpp"
#include "adapters/venue_settings.hpp"
#include "foundation/commons.hpp"
#include "foundation/hmac.hpp"
#include "foundation/http.hpp"
#include "foundation/time_text.hpp"

namespace tavro::adapters {

namespace {

// The four authentication headers, in the order the venue documents them.
http::Headers authentication_headers(const ApiCredentials& credentials,
                                     const std::string& signature, const std::string& timestamp) {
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

std::string OkxServer::http_get(const std::string& path,
                                const std::map<std::string, std::string>& params) {
    const std::string timestamp = iso_utc_milliseconds(std::chrono::system_clock::now());
    const ApiCredentials credentials = read_api_credentials(*registry);
    const std::string signature =
        get_sign(credentials.secret, timestamp, "GET", path, http::query_text(params));
    return http::get(rest_api_url + path, params,
                     authentication_headers(credentials, signature, timestamp),
                     {rest_connect_timeout, rest_total_timeout}, http::FailureReport::box);
}

std::string OkxServer::http_post(const std::string& path, const std::string& body) {
    const std::string timestamp = iso_utc_milliseconds(std::chrono::system_clock::now());
    const ApiCredentials credentials = read_api_credentials(*registry);
    const std::string signature = get_sign(credentials.secret, timestamp, "POST", path, body);
    return http::post_json(rest_api_url + path, body,
                           authentication_headers(credentials, signature, timestamp),
                           {rest_connect_timeout, rest_total_timeout}, http::FailureReport::box);
}

}  // namespace tavro::adapters
