#include "support/okx_venue_authentication.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "support/venue_signing.hpp"

namespace tavro::test {

namespace {

constexpr std::chrono::seconds freshness_window{30};

bool digits(const std::string& text, std::size_t from, std::size_t count) {
    return std::all_of(text.begin() + from, text.begin() + from + count,
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

int number(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// Milliseconds since the epoch of "YYYY-MM-DDTHH:MM:SS.mmmZ", or nothing for another form.
std::optional<std::int64_t> iso_milliseconds(const std::string& text) {
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
        return std::nullopt;
    }
    for (const std::size_t from : {0, 5, 8, 11, 14, 17}) {
        if (!digits(text, from, from == 0 ? 4 : 2)) return std::nullopt;
    }
    if (!digits(text, 20, 3)) return std::nullopt;
    std::tm broken_down{};
    broken_down.tm_year = number(text, 0, 4) - 1900;
    broken_down.tm_mon = number(text, 5, 2) - 1;
    broken_down.tm_mday = number(text, 8, 2);
    broken_down.tm_hour = number(text, 11, 2);
    broken_down.tm_min = number(text, 14, 2);
    broken_down.tm_sec = number(text, 17, 2);
    if (broken_down.tm_mon > 11 || broken_down.tm_mday < 1 || broken_down.tm_mday > 31 ||
        broken_down.tm_hour > 23 || broken_down.tm_min > 59 || broken_down.tm_sec > 60) {
        return std::nullopt;
    }
    return std::int64_t{timegm(&broken_down)} * 1000 + number(text, 20, 3);
}

bool fresh_milliseconds(std::int64_t milliseconds) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto window = std::chrono::milliseconds(freshness_window).count();
    return milliseconds >= now - window && milliseconds <= now + window;
}

}  // namespace

std::string okx_signature(const std::string& secret, const std::string& prehash) {
    return base64_hmac_sha256(secret, prehash);
}

std::optional<OkxRefusal> check_rest_authentication(const OkxRestRequest& request,
                                                    const OkxCredentials& credentials, bool fresh) {
    const std::string key = request.header("OK-ACCESS-KEY");
    const std::string passphrase = request.header("OK-ACCESS-PASSPHRASE");
    const std::string sign = request.header("OK-ACCESS-SIGN");
    const std::string timestamp = request.header("OK-ACCESS-TIMESTAMP");
    if (key.empty())
        return OkxRefusal{"50103", R"(Request header "OK-ACCESS-KEY" cannot be empty)"};
    if (passphrase.empty()) {
        return OkxRefusal{"50104", R"(Request header "OK-ACCESS-PASSPHRASE" cannot be empty)"};
    }
    if (sign.empty())
        return OkxRefusal{"50106", R"(Request header "OK-ACCESS-SIGN" cannot be empty)"};
    if (timestamp.empty()) {
        return OkxRefusal{"50107", R"(Request header "OK-ACCESS-TIMESTAMP" cannot be empty)"};
    }
    const auto milliseconds = iso_milliseconds(timestamp);
    if (!milliseconds) return OkxRefusal{"50112", "Invalid OK-ACCESS-TIMESTAMP"};
    if (fresh && !fresh_milliseconds(*milliseconds)) {
        return OkxRefusal{"50102", "Timestamp request expired"};
    }
    if (key != credentials.api_key) return OkxRefusal{"50111", "Invalid OK-ACCESS-KEY"};
    if (passphrase != credentials.api_passphrase) {
        return OkxRefusal{"50105", R"(Request header "OK-ACCESS-PASSPHRASE" incorrect)"};
    }
    const std::string prehash = timestamp + request.method + request.target() + request.body;
    if (sign != okx_signature(credentials.api_secret, prehash)) {
        return OkxRefusal{"50113", "Invalid Sign"};
    }
    return std::nullopt;
}

bool valid_login(const std::string& api_key, const std::string& passphrase,
                 const std::string& timestamp, const std::string& sign,
                 const OkxCredentials& credentials, bool fresh) {
    if (timestamp.empty() || timestamp.size() > 18 || !digits(timestamp, 0, timestamp.size())) {
        return false;
    }
    if (fresh && !fresh_milliseconds(std::stoll(timestamp) * 1000)) return false;
    return api_key == credentials.api_key && passphrase == credentials.api_passphrase &&
           sign == okx_signature(credentials.api_secret, timestamp + "GET/users/self/verify");
}

}  // namespace tavro::test
