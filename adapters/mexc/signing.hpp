#pragma once

#include <cstdint>
#include <string>

#include "foundation/http.hpp"

// The venue's HMAC-SHA256 signatures, each 64 lower-case hexadecimal digits keyed with the API
// secret: of a contract request (headers "ApiKey", "Request-Time", "Signature"), of an
// account-key request (query members "timestamp" and "signature") and of the channel's login.
// Every time is whole milliseconds since the epoch.
namespace tavro::adapters::mexc {

// The query text of `parameters` in key order, without "?" (empty without parameters).
std::string query_of(const http::Parameters& parameters);

// The contract signature: of the API key, the request time in decimal and the query text,
// written one after the other.
std::string contract_signature(const std::string& api_key, const std::string& api_secret,
                               std::uint64_t request_time, const std::string& query);

// The four headers of a contract request, in key order: "ApiKey" (`api_key`, empty on an
// unsigned request), "Content-Type", "Request-Time" and "Signature".
http::Headers contract_headers(const std::string& api_key, std::uint64_t request_time,
                               const std::string& signature);

// The query an account-key request sends, without "?": the parameters, "timestamp" and then
// "signature", which covers all that precedes it.
std::string account_key_query(const http::Parameters& parameters, const std::string& api_secret,
                              std::uint64_t timestamp);

// {"method":"login","param":{"apiKey":…,"reqTime":…,"signature":…}}: the signature is of the API
// key followed by the request time in decimal.
std::string login_frame(const std::string& api_key, const std::string& api_secret,
                        std::uint64_t request_time);

}  // namespace tavro::adapters::mexc
