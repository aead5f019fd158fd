#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/venue_settings.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters::bybit {

// Blocking GET requests to the venue's REST interface over verified TLS, each bounded in time. A
// request that brings no response throws tavro::exception with the message
// "curlpp::RuntimeError" (the transfer failed: resolution, connection, TLS, time-out) or
// "curlpp::LogicError" (the request could not be made), the library's text as original message
// and the context "tavro::adapters::bybit::RestClient::get()". The body is returned whatever the
// HTTP status.
class RestClient {
public:
    // A venue that stalls fails the request instead of holding the worker.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{10'000};
    static constexpr std::chrono::milliseconds TOTAL_TIMEOUT{10'000};

    explicit RestClient(std::string base_url);

    // `base_url` + `path` + the query text of `parameters`, without any "X-BAPI-" header.
    std::string get(const std::string& path, const http::Parameters& parameters) const;
    // The same request signed at `timestamp` (milliseconds) with `credentials`: the four
    // "X-BAPI-" headers, the signature covering exactly the query text sent.
    std::string get(const std::string& path, const http::Parameters& parameters,
                    const ApiCredentials& credentials, std::uint64_t timestamp) const;

    // The scheme and host, no trailing slash. Set before requests are made.
    std::string base_url;
    // Tests shorten them; set before requests are made.
    http::Timeouts timeouts{CONNECT_TIMEOUT, TOTAL_TIMEOUT};

private:
    std::string request(const std::string& path, const http::Parameters& parameters,
                        const http::Headers& headers) const;
};

}  // namespace tavro::adapters::bybit
