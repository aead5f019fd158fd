#include "support/kucoin_venue_authentication.hpp"

#include <set>

#include "support/venue_signing.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// How far the venue's clock and a timestamp may lie apart, either way.
constexpr std::int64_t timestamp_window = 5000;

// The members of a login frame, beside "id".
const std::set<std::string> LOGIN_MEMBERS = {"kc-api-key", "kc-api-passphrase", "kc-api-sign",
                                             "kc-api-timestamp", "op"};

KuCoinRefusal missing_header() {
    return {
        "400001",
        "Any of KC-API-KEY, KC-API-SIGN, KC-API-TIMESTAMP, KC-API-PASSPHRASE is missing in your "
        "request header"};
}

// Milliseconds within the window around `now`.
bool fresh(const std::string& timestamp, std::int64_t now) {
    const auto time = milliseconds_of(timestamp);
    return time && *time >= now - timestamp_window && *time <= now + timestamp_window;
}

// The checks a REST request and a login share, in KuCoin's order.
std::optional<KuCoinRefusal> check_credentials(const std::string& key, const std::string& timestamp,
                                               const std::string& passphrase,
                                               const std::string& sign, const std::string& prehash,
                                               const KuCoinCredentials& credentials,
                                               std::int64_t now) {
    if (key != credentials.api_key) return unknown_key_refusal();
    if (!fresh(timestamp, now)) return KuCoinRefusal{"400002", "Invalid KC-API-TIMESTAMP."};
    // The sign first: a wrong secret spoils both, and is told as a wrong sign.
    if (sign != kucoin_signature(credentials.api_secret, prehash)) {
        return KuCoinRefusal{"400005", "Invalid KC-API-SIGN."};
    }
    if (passphrase != kucoin_signature(credentials.api_secret, credentials.api_passphrase)) {
        return KuCoinRefusal{"400004", "Invalid KC-API-PASSPHRASE."};
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The target as signed: percent-escapes decoded, nothing else changed.
std::string decoded(const std::string& target) {
    std::string text;
    for (std::size_t index = 0; index < target.size(); ++index) {
        if (target[index] == '%' && index + 2 < target.size() &&
            hex_value(target[index + 1]) >= 0 && hex_value(target[index + 2]) >= 0) {
            text +=
                static_cast<char>(hex_value(target[index + 1]) * 16 + hex_value(target[index + 2]));
            index += 2;
        } else {
            text += target[index];
        }
    }
    return text;
}

}  // namespace

std::string kucoin_signature(const std::string& secret, const std::string& text) {
    return base64_hmac_sha256(secret, text);
}

KuCoinRefusal unknown_key_refusal() {
    // The text KuCoin's trading connection writes for it.
    return {"400003", "KC-API-KEY not exists."};
}

std::optional<KuCoinRefusal> check_rest_authentication(const RestRequest& request,
                                                       const KuCoinCredentials& credentials,
                                                       std::int64_t now) {
    for (const char* name : {"KC-API-KEY", "KC-API-SIGN", "KC-API-TIMESTAMP", "KC-API-PASSPHRASE",
                             "KC-API-KEY-VERSION"}) {
        if (request.header(name).empty()) return missing_header();
    }
    if (request.header("KC-API-KEY") != credentials.api_key) return unknown_key_refusal();
    if (request.header("KC-API-KEY-VERSION") != "3") {
        return KuCoinRefusal{"400009", "Invalid KC-API-KEY-VERSION."};
    }
    const std::string timestamp = request.header("KC-API-TIMESTAMP");
    return check_credentials(request.header("KC-API-KEY"), timestamp,
                             request.header("KC-API-PASSPHRASE"), request.header("KC-API-SIGN"),
                             timestamp + request.method + decoded(request.target()) + request.body,
                             credentials, now);
}

std::optional<KuCoinRefusal> check_login(const Json& frame, bool with_id,
                                         const KuCoinCredentials& credentials, std::int64_t now) {
    std::set<std::string> members;
    for (const auto& [name, value] : frame.items()) {
        if (!value.is_string()) {
            return KuCoinRefusal{"400100", "Parameter Error: " + name + " must be a string"};
        }
        members.insert(name);
    }
    std::set<std::string> expected = LOGIN_MEMBERS;
    if (with_id) expected.insert("id");
    for (const auto& name : members) {
        if (!expected.contains(name)) {
            return KuCoinRefusal{"400100", "Parameter Error: unexpected member " + name};
        }
    }
    for (const auto& name : expected) {
        if (!members.contains(name)) {
            return KuCoinRefusal{"400100", "Parameter Error: missing member " + name};
        }
    }
    if (with_id && text_member(frame, "id") != KuCoinVenue::LOGIN_ID) {
        return KuCoinRefusal{"400100", "Parameter Error: id"};
    }
    const std::string timestamp = text_member(frame, "kc-api-timestamp");
    return check_credentials(text_member(frame, "kc-api-key"), timestamp,
                             text_member(frame, "kc-api-passphrase"),
                             text_member(frame, "kc-api-sign"),
                             timestamp + KuCoinVenue::LOGIN_PREHASH_SUFFIX, credentials, now);
}

}  // namespace tavro::test
