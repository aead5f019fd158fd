#include "support/bybit_venue_authentication.hpp"

#include "support/venue_signing.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::int64_t default_window = 5000;
// How far ahead of the venue's clock a timestamp may be.
constexpr std::int64_t ahead_tolerance = 1000;

// Bybit's window: now - window <= timestamp < now + 1 s. An empty window text is the default.
std::optional<BybitRefusal> check_window(const std::string& timestamp, const std::string& window,
                                         std::int64_t now) {
    const auto window_length = window.empty() ? default_window : milliseconds_of(window);
    if (!window_length) return BybitRefusal{10001, "invalid recv_window: " + window};
    const auto time = milliseconds_of(timestamp);
    if (time && *time >= now - *window_length && *time < now + ahead_tolerance) {
        return std::nullopt;
    }
    return BybitRefusal{
        10002,
        "invalid request, please check your server timestamp or recv_window param. req_timestamp[" +
            timestamp + "],server_timestamp[" + std::to_string(now) + "],recv_window[" +
            std::to_string(*window_length) + "]"};
}

BybitRefusal wrong_signature(const std::string& prehash) {
    return {10004, "error sign! origin_string[" + prehash + "]"};
}

}  // namespace

std::string bybit_signature(const std::string& secret, const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : hmac_sha256(secret, text)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::optional<BybitRefusal> check_rest_authentication(const RestRequest& request,
                                                      const BybitCredentials& credentials,
                                                      std::int64_t now) {
    const std::string key = request.header("X-BAPI-API-KEY");
    if (key.empty() || key != credentials.api_key) {
        return BybitRefusal{10003, "API key is invalid."};
    }
    const std::string timestamp = request.header("X-BAPI-TIMESTAMP");
    const std::string window = request.header("X-BAPI-RECV-WINDOW");
    if (auto refusal = check_window(timestamp, window, now)) return refusal;
    // A GET signs its query text, any other method its body.
    const std::string prehash =
        timestamp + key + window + (request.method == "GET" ? request.query : request.body);
    if (request.header("X-BAPI-SIGN") != bybit_signature(credentials.api_secret, prehash)) {
        return wrong_signature(prehash);
    }
    return std::nullopt;
}

std::optional<BybitRefusal> check_websocket_authentication(const Json& args,
                                                           const BybitCredentials& credentials,
                                                           std::int64_t now) {
    const BybitRefusal malformed{10001, "Params Error"};
    if (!args.is_array() || args.size() != 3 || !args[0].is_string() || !args[2].is_string()) {
        return malformed;
    }
    std::string expires;
    if (args[1].is_string()) {
        expires = args[1].get<std::string>();
    } else if (args[1].is_number_unsigned()) {
        expires = std::to_string(args[1].get<std::uint64_t>());
    }
    const auto expiry = milliseconds_of(expires);
    if (!expiry) return malformed;
    if (args[0].get<std::string>() != credentials.api_key) {
        return BybitRefusal{10003, "API key is invalid."};
    }
    if (*expiry <= now) return BybitRefusal{10002, "Request expired"};
    const std::string prehash = "GET/realtime" + expires;
    if (args[2].get<std::string>() != bybit_signature(credentials.api_secret, prehash)) {
        return wrong_signature(prehash);
    }
    return std::nullopt;
}

std::optional<BybitRefusal> check_request_header(const Json& header, std::int64_t now) {
    if (!header.is_object() || text_member(header, "X-BAPI-TIMESTAMP").empty()) {
        return BybitRefusal{10001, "Params Error: X-BAPI-TIMESTAMP is missing in header"};
    }
    return check_window(text_member(header, "X-BAPI-TIMESTAMP"),
                        text_member(header, "X-BAPI-RECV-WINDOW"), now);
}

}  // namespace tavro::test
