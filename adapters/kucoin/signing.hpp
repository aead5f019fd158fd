#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/venue_settings.hpp"
#include "foundation/http.hpp"

// The venue's signatures: Base64 of HMAC-SHA256 under the API secret, of a REST request (five
// "KC-API-" headers) and of the "auth" frame that logs in the private and trading connections.
namespace tavro::adapters::kucoin {

// Whole milliseconds since the epoch, truncated, in decimal.
std::string timestamp_text(std::chrono::system_clock::time_point time);

// Base64 (standard alphabet, "=" padding) of the raw HMAC-SHA256 of `text` under `secret`.
std::string base64_hmac(const std::string& secret, const std::string& text);

// What a request signs: the timestamp, the method, the path and then the query text a GET sends
// ("?" included, empty without parameters) or the body a POST sends.
std::string prehash(const std::string& timestamp, const std::string& method,
                    const std::string& path, const std::string& query_or_body);

// KC-API-KEY, KC-API-KEY-VERSION "3", KC-API-PASSPHRASE (the passphrase signed, never the
// passphrase itself), KC-API-SIGN (the signature of `signed_text`) and KC-API-TIMESTAMP.
http::Headers signing_headers(const ApiCredentials& credentials, const std::string& timestamp,
                              const std::string& signed_text);

// The connection a login frame is for: the private one names its login by an "id".
enum class LoginConnection { private_push, trading };

// The "auth" frame: the key, the passphrase signed, the signature of the timestamp followed by
// "POST/api/websocket/users/verify", the timestamp, and "id" "private-channel-auth" on the
// private connection only.
std::string login_frame(const ApiCredentials& credentials, const std::string& timestamp,
                        LoginConnection connection);

}  // namespace tavro::adapters::kucoin
