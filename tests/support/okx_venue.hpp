#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// The API key, secret and passphrase the venue accepts.
struct OkxCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
    std::string api_passphrase = "test-api-passphrase";
};

using OkxRestRequest = RestRequest;
using OkxFrame = VenueFrame;

// A REST reply, with replies in OKX's envelope beside the shared ones (raw, hanging, dropped).
struct OkxRestReply : RestReply {
    OkxRestReply() = default;
    OkxRestReply(RestReply reply) : RestReply(std::move(reply)) {}

    // {"code":"0","msg":"","data":DATA} with HTTP 200; `data_json` is JSON text.
    static RestReply data(const std::string& data_json);
    // {"code":CODE,"msg":MSG,"data":[]} with HTTP `status`.
    static RestReply error(const std::string& code, const std::string& message,
                           unsigned status = 200);
};

// One channel a live connection is subscribed to.
struct OkxSubscription {
    std::size_t connection;
    std::string channel;
    std::string inst_id;  // empty when the subscription names none
    std::string arg;      // the subscription's "arg" object as compact JSON
};

class OkxProtocol;

// A local OKX venue (API v5 wire format): HTTPS REST under /api/v5/ and WebSocket on
// /ws/v5/public and /ws/v5/private, with everything a LocalVenue offers.
//
// REST: every request's OK-ACCESS-KEY, OK-ACCESS-SIGN, OK-ACCESS-TIMESTAMP and
// OK-ACCESS-PASSPHRASE are checked as OKX checks them (public paths included), the signature
// being Base64(HMAC-SHA256(secret, timestamp + method + path[?query] + body)). A refused request
// gets HTTP 401 with {"msg":...,"code":...}; an unanswered one HTTP 404
// {"msg":"Not Found","code":"404"}.
//
// WebSocket: "ping" is answered "pong"; a "login" op is checked (key, passphrase and the sign
// over timestamp + "GET" + "/users/self/verify") and answered with OKX's login event, or with
// {"event":"error","code":"60009","msg":"Login failed.","connId":...}; every "subscribe" and
// "unsubscribe" arg gets its own event (a subscription on the private path before a login gets
// error 60011 "Please log in"); a frame that is not a JSON object with an "op" gets error
// 60012. Other ops are only recorded unless the frame script answers them.
class OkxVenue : public LocalVenue {
public:
    // `port` 0 takes a free port.
    explicit OkxVenue(const TestCertificate& certificate, OkxCredentials credentials = {},
                      std::uint16_t port = 0);

    const OkxCredentials& credentials() const;
    // "wss://localhost:PORT/ws/v5/public" and "wss://localhost:PORT/ws/v5/private".
    std::string public_address() const;
    std::string private_address() const;

    // Shorthands of set_reply with OkxRestReply::data and OkxRestReply::error.
    void reply(const std::string& key, const std::string& data_json);
    void reply_error(const std::string& key, const std::string& code, const std::string& message);

    enum class LoginMode {
        check,   // accept a valid login, refuse any other
        refuse,  // refuse every login
        ignore,  // answer no login (it still counts as logged in when valid)
    };
    void set_login_mode(LoginMode mode);
    // Refuse a REST or login timestamp more than 30 s away from the venue's clock (off by
    // default, since tests may sign with a fixed time).
    void require_fresh_timestamps(bool required);

    // Waits until `count` valid logins have been received, in all.
    bool wait_for_logins(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // The subscriptions of the live connections of `path`, in the order they were made.
    std::vector<OkxSubscription> subscriptions(const std::string& path) const;

private:
    OkxVenue(std::shared_ptr<OkxProtocol> protocol, const TestCertificate& certificate,
             std::uint16_t port);

    std::shared_ptr<OkxProtocol> protocol;
};

// Base64(HMAC-SHA256(secret, prehash)): the signature OKX expects over `prehash`.
std::string okx_signature(const std::string& secret, const std::string& prehash);

}  // namespace tavro::test
