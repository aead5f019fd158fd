#pragma once

#include <string>

#include "adapters/venue_settings.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters::kucoin {

// Blocking requests to the venue's REST interface over verified TLS. A request that brings no
// response answers "{}" (the HTTP client prints why); the body is returned whatever the HTTP
// status. Nothing here reads the reply.
class RestClient {
public:
    explicit RestClient(std::string base_url);

    // `base_url` + `path` + the query text of `parameters`, unsigned.
    std::string get(const std::string& path, const http::Parameters& parameters) const;
    // The same request signed at `timestamp` with `credentials`: the signature covers exactly the
    // query text sent, its "?" included.
    std::string get(const std::string& path, const http::Parameters& parameters,
                    const ApiCredentials& credentials, const std::string& timestamp) const;
    // A POST of the JSON `body` as it is, signed over that body.
    std::string post(const std::string& path, const std::string& body,
                     const ApiCredentials& credentials, const std::string& timestamp) const;

    // The scheme and host, no trailing slash. Set before requests are made.
    std::string base_url;
    // Tests shorten them; set before requests are made.
    http::Timeouts timeouts;
};

}  // namespace tavro::adapters::kucoin
