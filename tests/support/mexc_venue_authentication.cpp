#include "support/mexc_venue_authentication.hpp"

#include <algorithm>
#include <cstdlib>

#include "support/venue_signing.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// How far a contract request time or a login time may lie from the venue's clock, either way.
constexpr std::int64_t mexc_time_window = 10'000;
// The account-key window: recvWindow defaults to 5000 ms and may not exceed 60000; a timestamp
// may be less than a second ahead.
constexpr std::int64_t default_receive_window = 5000;
constexpr std::int64_t largest_receive_window = 60'000;
constexpr std::int64_t timestamp_ahead_tolerance = 1000;

bool within_mexc_time_window(const std::optional<std::int64_t>& time, std::int64_t now) {
    return time && std::llabs(now - *time) <= mexc_time_window;
}

// The query's parameters in the order sent, less the signature: what the account-key request
// signs.
std::string account_key_signed_text(const std::string& query) {
    std::string kept;
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string parameter = query.substr(start, end - start);
        if (!parameter.starts_with("signature=")) {
            if (!kept.empty()) kept += '&';
            kept += parameter;
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace

std::string mexc_signature(const std::string& secret, const std::string& text) {
    return hmac_sha256_hex(secret, text);
}

std::optional<MexcRefusal> check_contract_authentication(const RestRequest& request,
                                                         const MexcCredentials& credentials,
                                                         std::int64_t now) {
    const std::string key = request.header("ApiKey");
    if (key.empty() || key != credentials.api_key) {
        return MexcRefusal{MexcVenue::UNAUTHORIZED, "Unauthorized"};
    }
    const std::string time = request.header("Request-Time");
    if (!within_mexc_time_window(milliseconds_of(time), now)) {
        return MexcRefusal{MexcVenue::OUTSIDE_TIME_WINDOW, "Invalid request"};
    }
    if (request.header("Signature") !=
        mexc_signature(credentials.api_secret, key + time + request.query)) {
        return MexcRefusal{MexcVenue::SIGNATURE_FAILED, "Signature verification failed!"};
    }
    return std::nullopt;
}

std::optional<MexcRefusal> check_account_key_authentication(const RestRequest& request,
                                                            const MexcCredentials& credentials,
                                                            std::int64_t now) {
    const std::string key = request.header("X-MEXC-APIKEY");
    if (key.empty() || key != credentials.api_key) {
        return MexcRefusal{MexcVenue::KEY_INVALID, "API-key format invalid."};
    }
    std::int64_t window = default_receive_window;
    const std::string window_text = query_parameter(request.query, "recvWindow");
    if (!window_text.empty()) {
        const auto sent = milliseconds_of(window_text);
        if (!sent || *sent > largest_receive_window) {
            return MexcRefusal{700005, "recvWindow must less than 60000"};
        }
        window = *sent;
    }
    const auto timestamp = milliseconds_of(query_parameter(request.query, "timestamp"));
    if (!timestamp || *timestamp >= now + timestamp_ahead_tolerance || now - *timestamp > window) {
        return MexcRefusal{MexcVenue::TIMESTAMP_OUTSIDE_WINDOW,
                           "Timestamp for this request is outside of the recvWindow."};
    }
    if (query_parameter(request.query, "signature") !=
        mexc_signature(credentials.api_secret, account_key_signed_text(request.query))) {
        return MexcRefusal{MexcVenue::SIGNATURE_INVALID,
                           "Signature for this request is not valid."};
    }
    return std::nullopt;
}

bool login_accepted(const Json& param, const MexcCredentials& credentials, std::int64_t now) {
    if (!param.is_object()) return false;
    std::string time = text_member(param, "reqTime");
    const auto integer = param.find("reqTime");
    if (integer != param.end() && integer->is_number_unsigned()) {
        time = std::to_string(integer->get<std::uint64_t>());
    }
    return text_member(param, "apiKey") == credentials.api_key &&
           within_mexc_time_window(milliseconds_of(time), now) &&
           text_member(param, "signature") ==
               mexc_signature(credentials.api_secret, credentials.api_key + time);
}

}  // namespace tavro::test
