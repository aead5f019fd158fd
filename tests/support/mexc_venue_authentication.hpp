#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/local_venue.hpp"
#include "support/mexc_venue.hpp"

namespace tavro::test {

// Why the venue refuses a request: MEXC's code and message.
struct MexcRefusal {
    int code;
    std::string message;
};

// Checks "ApiKey", "Request-Time" and "Signature" of a private contract request as MEXC does,
// against the venue's time `now` (milliseconds); nothing when the request is accepted.
std::optional<MexcRefusal> check_contract_authentication(const RestRequest& request,
                                                         const MexcCredentials& credentials,
                                                         std::int64_t now);

// Checks "X-MEXC-APIKEY" and the "timestamp", "recvWindow" and "signature" parameters of an
// account-key request as MEXC does.
std::optional<MexcRefusal> check_account_key_authentication(const RestRequest& request,
                                                            const MexcCredentials& credentials,
                                                            std::int64_t now);

// Checks the "param" of a WebSocket login: "apiKey", "reqTime" (milliseconds, a text or an
// integer, within 10 s of `now`) and "signature".
bool login_accepted(const nlohmann::ordered_json& param, const MexcCredentials& credentials,
                    std::int64_t now);

}  // namespace tavro::test
