#pragma once

#include <string>

#include "foundation/http.hpp"

namespace tavro::adapters {

// A blocking venue GET of `address` and the query of `parameters`. A request that brings no
// response throws tavro::exception with the message "curlpp::RuntimeError" (the transfer failed:
// resolution, connection, TLS, time-out) or "curlpp::LogicError" (the request could not be made),
// the library's text as original message and `context`. The body is returned whatever the HTTP
// status.
std::string venue_get(const std::string& address, const http::Parameters& parameters,
                      const http::Headers& headers, const http::Timeouts& timeouts,
                      const std::string& context);

}  // namespace tavro::adapters
