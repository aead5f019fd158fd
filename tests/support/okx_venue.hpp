#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_certificate.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// The API key, secret and passphrase the venue accepts.
struct OkxCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
    std::string api_passphrase = "test-api-passphrase";
};

// One REST request as the venue received it.
struct OkxRestRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // "/api/v5/account/config"
    std::string query;   // the text after "?", empty when there is none
    std::string body;
    // Header fields as sent (name as sent, value).
    std::multimap<std::string, std::string> headers;
    // Empty when the four authentication headers and the signature were accepted, else the
    // venue's error code of the refusal ("50113" for a wrong signature).
    std::string refusal_code;

    bool accepted() const { return refusal_code.empty(); }
    // The value of the header `name` (compared without case), empty when absent.
    std::string header(const std::string& name) const;
    // The path followed by "?" and the query when there is one.
    std::string target() const;
};

// How the venue answers one REST request.
struct OkxRestReply {
    enum class Action {
        answer,  // send `status` and `body` after `delay`
        hang,    // read the request and never answer, until `release_hanging_requests`
        drop,    // close the connection without an answer
    };

    // {"code":"0","msg":"","data":DATA} with HTTP 200; `data_json` is JSON text.
    static OkxRestReply data(const std::string& data_json);
    // {"code":CODE,"msg":MSG,"data":[]} with HTTP `status`.
    static OkxRestReply error(const std::string& code, const std::string& message,
                              unsigned status = 200);
    // Exactly `body` with HTTP `status` (garbage, an HTML 500 page, ...).
    static OkxRestReply raw(unsigned status, const std::string& body);
    static OkxRestReply hanging();
    static OkxRestReply dropped();

    // The same reply, sent `wait` later.
    OkxRestReply after(std::chrono::milliseconds wait) const;

    Action action = Action::answer;
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

// One WebSocket text frame a client sent.
struct OkxFrame {
    std::string path;        // "/ws/v5/public" or "/ws/v5/private"
    std::size_t connection;  // 1 for the first connection the venue accepted, then 2, ...
    std::string text;
};

// One channel a live connection is subscribed to.
struct OkxSubscription {
    std::size_t connection;
    std::string channel;
    std::string inst_id;  // empty when the subscription names none
    std::string arg;      // the subscription's "arg" object as compact JSON
};

// A local OKX venue (API v5 wire format) on 127.0.0.1 and one TLS 1.3 port: HTTPS REST under
// /api/v5/ and WebSocket on /ws/v5/public and /ws/v5/private. Address it as `localhost`; its
// certificate is the given TestCertificate's, so clients trust its `ca_file()`.
//
// REST: every request's OK-ACCESS-KEY, OK-ACCESS-SIGN, OK-ACCESS-TIMESTAMP and
// OK-ACCESS-PASSPHRASE are checked as OKX checks them (public paths included), the signature
// being Base64(HMAC-SHA256(secret, timestamp + method + path[?query] + body)). A refused request
// gets HTTP 401 with {"msg":...,"code":...} and no script runs for it. An accepted request is
// answered by the first of: a one-time reply queued for its target or path, the catch-all
// script, the standing reply of its target or path; else HTTP 404 {"msg":"Not Found","code":"404"}.
// A script key holding "?" matches that exact target; a key without one matches any query.
//
// WebSocket: "ping" is answered "pong"; a "login" op is checked (key, passphrase and the sign
// over timestamp + "GET" + "/users/self/verify") and answered with OKX's login event, or with
// {"event":"error","code":"60009","msg":"Login failed.","connId":...}; every "subscribe" and
// "unsubscribe" arg gets its own event (a subscription on the private path before a login gets
// error 60011 "Please log in"); a frame that is not a JSON object with an "op" gets error
// 60012. Other ops are only recorded unless the frame script answers them.
//
// All network work, the scripts included, runs on one thread of the venue's own. Every member
// may be called from any other thread. Waits return false (or nothing) at their time-out.
class OkxVenue {
public:
    // `port` 0 takes a free port.
    explicit OkxVenue(const TestCertificate& certificate, OkxCredentials credentials = {},
                      std::uint16_t port = 0);
    // Closes every connection, the hanging ones included, and stops the thread.
    ~OkxVenue();

    OkxVenue(const OkxVenue&) = delete;
    OkxVenue& operator=(const OkxVenue&) = delete;

    std::uint16_t port() const;
    const OkxCredentials& credentials() const;
    // "https://localhost:PORT" (no trailing slash).
    std::string rest_address() const;
    // "wss://localhost:PORT/ws/v5/public" and "wss://localhost:PORT/ws/v5/private".
    std::string public_address() const;
    std::string private_address() const;

    // ---- REST scripts ----
    // The standing reply of `key` (a path or a path?query), replacing an earlier one.
    void set_reply(const std::string& key, const OkxRestReply& reply);
    // Shorthands of set_reply with OkxRestReply::data and OkxRestReply::error.
    void reply(const std::string& key, const std::string& data_json);
    void reply_error(const std::string& key, const std::string& code, const std::string& message);
    // A reply for the next request of `key` only; several queue up in order.
    void push_reply(const std::string& key, const OkxRestReply& reply);
    // Asked for every accepted request before the standing replies; nothing defers to them.
    using RestScript = std::function<std::optional<OkxRestReply>(const OkxRestRequest&)>;
    void set_rest_script(RestScript script);
    // Closes the connections of the requests held by a hanging reply.
    void release_hanging_requests();

    // ---- REST records ----
    std::vector<OkxRestRequest> requests() const;
    // The first request (in arrival order) that satisfies `predicate`.
    std::optional<OkxRestRequest> wait_for_request(
        const std::function<bool(const OkxRestRequest&)>& predicate,
        std::chrono::milliseconds timeout = 15s);
    // The first request of `path` (any query).
    std::optional<OkxRestRequest> wait_for_request(const std::string& path,
                                                   std::chrono::milliseconds timeout = 15s);
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = 15s);

    // ---- WebSocket scripts and switches ----
    // Asked for every frame before the automatic replies. Returning a text sends it (an empty
    // text sends nothing) and skips the automatic handling; nothing lets the venue answer.
    using FrameScript = std::function<std::optional<std::string>(const OkxFrame&)>;
    void set_frame_script(FrameScript script);
    // Sends `text` to every live connection of `path`; returns how many were sent to.
    std::size_t push(const std::string& path, const std::string& text);
    // Ends every live connection of `path`: without a closing handshake, or with one (1000).
    void drop_connections(const std::string& path);
    void close_connections(const std::string& path);
    // Upgrade requests are answered "403 Forbidden" while set.
    void refuse_connections(bool refuse);
    enum class LoginMode {
        check,   // accept a valid login, refuse any other
        refuse,  // refuse every login
        ignore,  // answer no login (it still counts as logged in when valid)
    };
    void set_login_mode(LoginMode mode);
    // No "pong", no login and no (un)subscribe events while set; frames are still recorded.
    void suppress_automatic_replies(bool suppress);
    // Every reply to a frame (automatic or scripted) goes out this much later.
    void set_reply_delay(std::chrono::milliseconds delay);
    // Refuse a REST or login timestamp more than 30 s away from the venue's clock (off by
    // default, since tests may sign with a fixed time).
    void require_fresh_timestamps(bool required);

    // ---- WebSocket records ----
    // Every frame received on `path` (all paths when empty), in arrival order.
    std::vector<OkxFrame> frames(const std::string& path = "") const;
    // The first frame received on `path` (any path when empty) that satisfies `predicate`.
    std::optional<std::string> wait_for_frame(
        const std::string& path, const std::function<bool(const std::string&)>& predicate,
        std::chrono::milliseconds timeout = 15s);
    // Waits until `count` connections of `path` have completed the handshake, in all.
    bool wait_for_connections(const std::string& path, std::size_t count,
                              std::chrono::milliseconds timeout = 15s);
    // Waits until `count` connections of `path` have ended, in all.
    bool wait_for_disconnections(const std::string& path, std::size_t count,
                                 std::chrono::milliseconds timeout = 15s);
    std::size_t live_connections(const std::string& path) const;
    // Waits until `count` valid logins have been received, in all.
    bool wait_for_logins(std::size_t count, std::chrono::milliseconds timeout = 15s);
    // The subscriptions of the live connections of `path`, in the order they were made.
    std::vector<OkxSubscription> subscriptions(const std::string& path) const;

    // The venue's network side (defined with it).
    struct State;

private:
    std::shared_ptr<State> state;
};

// Base64(HMAC-SHA256(secret, prehash)): the signature OKX expects over `prehash`.
std::string okx_signature(const std::string& secret, const std::string& prehash);

}  // namespace tavro::test
