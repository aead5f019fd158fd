#pragma once

#include <optional>
#include <string>

#include "support/okx_venue.hpp"

namespace tavro::test {

// Why the venue refuses a request: OKX's error code and message.
struct OkxRefusal {
    std::string code;
    std::string message;
};

// Checks the four authentication headers and the signature of `request` in the order OKX
// does; nothing when the request is accepted. With `fresh`, a timestamp more than 30 s away
// from the system clock is refused too.
std::optional<OkxRefusal> check_rest_authentication(const OkxRestRequest& request,
                                                    const OkxCredentials& credentials, bool fresh);

// Whether a WebSocket login with these arguments is valid: the key and passphrase match and
// `sign` is the signature of `timestamp` (whole seconds) + "GET" + "/users/self/verify".
bool valid_login(const std::string& api_key, const std::string& passphrase,
                 const std::string& timestamp, const std::string& sign,
                 const OkxCredentials& credentials, bool fresh);

}  // namespace tavro::test
