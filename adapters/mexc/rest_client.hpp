#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/venue_settings.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters::mexc {

// Blocking GET requests to the venue's two REST flavours over verified TLS, each bounded in
// time. A request that brings no response throws tavro::exception with the message
// "curlpp::RuntimeError" (the transfer failed: resolution, connection, TLS, time-out) or
// "curlpp::LogicError" (the request could not be made), the library's text as original message
// and the context "tavro::adapters::mexc::RestClient::get()". The body is returned whatever the
// HTTP status.
class RestClient {
public:
    // A venue that stalls fails the request instead of holding its thread.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10'000};
    static constexpr std::chrono::milliseconds TOTAL_TIMEOUT{10'000};

    explicit RestClient(std::string host);

    // A contract request ("api/v1/..."): "https://", the host, "/", `path` and the query of
    // `parameters`, signed at `request_time` with `credentials`. Only a signed request names the
    // API key; the signature is sent either way.
    std::string contract_get(const std::string& path, const http::Parameters& parameters,
                             const ApiCredentials& credentials, bool sign,
                             std::uint64_t request_time) const;
    // An account-key request ("api/v3/..."), always signed: the query with "timestamp" and
    // "signature", the API key in "X-MEXC-APIKEY".
    std::string account_key_get(const std::string& path, const http::Parameters& parameters,
                                const ApiCredentials& credentials, std::uint64_t timestamp) const;

    // The host (and port), without scheme or trailing slash. Set before requests are made.
    std::string host;
    // Tests shorten them; set before requests are made.
    http::Timeouts timeouts{CONNECT_TIMEOUT, TOTAL_TIMEOUT};

private:
    std::string request(const std::string& address, const http::Parameters& parameters,
                        const http::Headers& headers) const;
};

}  // namespace tavro::adapters::mexc
