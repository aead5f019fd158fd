#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/venue_numbers.hpp"
#include "foundation/http.hpp"

// The venue's HMAC-SHA256 signatures: of a REST request, sent in four "X-BAPI-" headers, and of
// the "auth" frame that opens the private and trade channels.
namespace tavro::adapters::bybit {

// The receive window in milliseconds, in the signed text and in its header.
inline constexpr const char* RECV_WINDOW = "5000";

// The text a GET signs: the query text it sends, without the "?" (empty without parameters).
std::string signed_query(const http::Parameters& parameters);

// 64 lower-case hexadecimal digits of HMAC-SHA256 under `api_secret` of the timestamp in
// decimal, the API key, RECV_WINDOW and `payload`.
std::string get_sign(const std::string& api_key, const std::string& api_secret,
                     std::uint64_t timestamp, const std::string& payload);

// X-BAPI-API-KEY, X-BAPI-SIGN, X-BAPI-TIMESTAMP and X-BAPI-RECV-WINDOW, in this order.
http::Headers signing_headers(const std::string& api_key, const std::string& signature,
                              std::uint64_t timestamp);

// The expiry of an "auth" frame sent at `now`: whole milliseconds since the epoch, 5 s ahead.
std::uint64_t auth_expiry(std::chrono::system_clock::time_point now);

// {"args":[api key, expiry, signature],"op":"auth"}, the signature being the lower-case hex
// HMAC-SHA256 under `api_secret` of "GET/realtime" followed by the expiry in decimal.
std::string auth_frame(const std::string& api_key, const std::string& api_secret,
                       std::uint64_t expires);

}  // namespace tavro::adapters::bybit
