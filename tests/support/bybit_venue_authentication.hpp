#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/bybit_venue.hpp"
#include "support/local_venue.hpp"

namespace tavro::test {

// Why the venue refuses a request: Bybit's retCode and retMsg.
struct BybitRefusal {
    int code;
    std::string message;
};

// Checks the authentication headers and the signature of a REST request as Bybit does, against
// the venue's time `now` (milliseconds); nothing when the request is accepted.
std::optional<BybitRefusal> check_rest_authentication(const RestRequest& request,
                                                      const BybitCredentials& credentials,
                                                      std::int64_t now);

// Checks the "args" of a WebSocket "auth" frame: [key, expires, signature], expires a decimal
// text or an integer of milliseconds that must lie after `now`.
std::optional<BybitRefusal> check_websocket_authentication(const nlohmann::ordered_json& args,
                                                           const BybitCredentials& credentials,
                                                           std::int64_t now);

// Checks the "header" of a trade-channel request: "X-BAPI-TIMESTAMP" present, and inside the
// receive window ("X-BAPI-RECV-WINDOW", default 5000 ms) around `now`.
std::optional<BybitRefusal> check_request_header(const nlohmann::ordered_json& header,
                                                 std::int64_t now);

}  // namespace tavro::test
