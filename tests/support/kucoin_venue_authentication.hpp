#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/kucoin_venue.hpp"
#include "support/local_venue.hpp"

namespace tavro::test {

// Why the venue refuses a request or a login: KuCoin's code and message.
struct KuCoinRefusal {
    std::string code;
    std::string message;
};

// KuCoin's refusal of an unknown key.
KuCoinRefusal unknown_key_refusal();

// Checks the five KC-API- headers of a REST request as KuCoin does, against the venue's time
// `now` (milliseconds); nothing when the request is accepted.
std::optional<KuCoinRefusal> check_rest_authentication(const RestRequest& request,
                                                       const KuCoinCredentials& credentials,
                                                       std::int64_t now);

// Checks an "auth" frame: exactly the members of a login, all of them texts, "id"
// "private-channel-auth" among them when `with_id` (else 400100), then the key, the timestamp and
// both signatures as the REST checks do.
std::optional<KuCoinRefusal> check_login(const nlohmann::ordered_json& frame, bool with_id,
                                         const KuCoinCredentials& credentials, std::int64_t now);

}  // namespace tavro::test
