#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_certificate.hpp"
#include "support/tls_test_server.hpp"
#include "support/waits.hpp"

namespace tavro::test {

// One REST request as the venue received it.
struct RestRequest : HttpRequest {
    // Empty when the venue's protocol accepted the request, else the venue's code of the refusal.
    std::string refusal_code;

    bool accepted() const { return refusal_code.empty(); }
};

// A venue's refusal of a REST request: the code it records, and the answer it sends.
struct RestRefusal {
    std::string code;
    unsigned status = 401;
    std::string body;
};

// One WebSocket text frame a client sent.
struct VenueFrame {
    std::string path;        // the path of the connection's address, without any query
    std::size_t connection;  // 1 for the first connection the venue accepted, then 2, ...
    std::string text;
};

// One WebSocket connection of the venue, as its protocol sees it; a handle that may be kept
// and used from any thread.
class VenueConnection {
public:
    VenueConnection(std::shared_ptr<const TlsTestServer::Connection> connection, std::string path,
                    std::chrono::milliseconds reply_delay);

    const std::string& path() const { return address_path; }
    // 1 for the first connection the venue accepted, then 2, ...
    std::size_t number() const { return connection->number(); }
    // Sends `text` as the answer to what the client sent: after the venue's reply delay as it
    // stood when the frame arrived.
    void reply(const std::string& text) const;
    // Sends `text` at once.
    void send(const std::string& text) const;
    void close() const;
    void drop() const;

    bool operator==(const VenueConnection& other) const { return connection == other.connection; }

private:
    std::shared_ptr<const TlsTestServer::Connection> connection;
    std::string address_path;
    std::chrono::milliseconds reply_delay;
};

// What a venue adds to the local venue: its WebSocket paths, its checks of REST requests and
// its automatic replies, with any state of its own. Every hook is called on the venue's thread.
class VenueProtocol {
public:
    virtual ~VenueProtocol() = default;

    // The paths the venue takes WebSocket connections on; an upgrade to another path is refused
    // with "404 Not Found".
    virtual std::vector<std::string> websocket_paths() const = 0;
    // Checks a REST request before any script sees it: a refusal is recorded and sent at once.
    virtual std::optional<RestRefusal> check(const RestRequest& request);
    // The reply to an accepted request that no one-time reply, script or standing reply answers.
    virtual RestReply unanswered(const RestRequest& request);
    // A connection has opened: the place for a welcome frame. Not called while automatic
    // replies are suppressed.
    virtual void opened(const VenueConnection& connection);
    // The automatic reply to a frame that no frame script answered. Not called while automatic
    // replies are suppressed.
    virtual void answer(const VenueConnection& connection, const std::string& text);
    // The connection has ended, whoever ended it.
    virtual void ended(const VenueConnection& connection);
};

// A local venue on 127.0.0.1 and one TLS 1.3 port: HTTPS REST and WebSocket paths, both
// addressed as `localhost`; its certificate is the given TestCertificate's, so clients trust its
// `ca_file()`. A VenueProtocol speaks the venue's own part.
//
// REST: each request is checked by the protocol; a refused one gets the protocol's answer and no
// script runs for it. An accepted request is answered by the first of: a one-time reply queued
// for its target or path, the catch-all script, the standing reply of its target or path, the
// protocol's reply for the unanswered. A script key holding "?" matches that exact target; a
// key without one matches any query.
//
// WebSocket: each frame is recorded and handed to the frame script; a frame the script does not
// answer goes to the protocol for its automatic reply.
//
// All network work, the scripts and the protocol included, runs on one thread of the venue's
// own. Every member may be called from any other thread. Waits return false (or nothing) at
// their time-out.
class LocalVenue {
public:
    // `port` 0 takes a free port.
    LocalVenue(const TestCertificate& certificate, std::shared_ptr<VenueProtocol> protocol,
               std::uint16_t port = 0);
    // Stops the thread and ends every connection, the hanging ones included.
    ~LocalVenue();

    LocalVenue(const LocalVenue&) = delete;
    LocalVenue& operator=(const LocalVenue&) = delete;

    std::uint16_t port() const;
    // "https://localhost:PORT" (no trailing slash).
    std::string rest_address() const;
    // "wss://localhost:PORT" and `path`.
    std::string websocket_address(const std::string& path) const;

    // ---- REST scripts ----
    // The standing reply of `key` (a path or a path?query), replacing an earlier one.
    void set_reply(const std::string& key, const RestReply& reply);
    // A reply for the next request of `key` only; several queue up in order.
    void push_reply(const std::string& key, const RestReply& reply);
    // Asked for every accepted request before the standing replies; nothing defers to them.
    using RestScript = std::function<std::optional<RestReply>(const RestRequest&)>;
    void set_rest_script(RestScript script);
    // Closes the connections of the requests held by a hanging reply or a late answer.
    void release_hanging_requests();
    // Every answer to a REST request whose path begins with `path_prefix` (every request for the
    // empty prefix) goes out `delay` later, without holding the venue's thread; zero ends it.
    // Of several prefixes that match, the longest delay holds.
    void set_rest_delay(const std::string& path_prefix, std::chrono::milliseconds delay);
    // While set, the answer to a REST request whose path begins with `path_prefix` is made as the
    // request arrives, from what the venue holds then, and sent only by send_held_answers: a
    // slow way back. Cleared, answers go out at once again; those held stay held.
    void hold_rest_answers(const std::string& path_prefix, bool hold);
    // Sends every held answer, in the order of its request, each ending its connection after
    // it, once those being made are ready; returns how many.
    std::size_t send_held_answers();

    // ---- REST records ----
    std::vector<RestRequest> requests() const;
    // The first request (in arrival order) that satisfies `predicate`.
    std::optional<RestRequest> wait_for_request(
        const std::function<bool(const RestRequest&)>& predicate,
        std::chrono::milliseconds timeout = WAIT);
    // The first request of `path` (any query).
    std::optional<RestRequest> wait_for_request(const std::string& path,
                                                std::chrono::milliseconds timeout = WAIT);
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = WAIT);

    // ---- WebSocket scripts and switches ----
    // Asked for every frame before the automatic replies. Returning a text sends it (an empty
    // text sends nothing) and skips the automatic handling; nothing lets the venue answer.
    using FrameScript = std::function<std::optional<std::string>(const VenueFrame&)>;
    void set_frame_script(FrameScript script);
    // Sends `text` (any text: a malformed frame too) to every live connection of `path`;
    // returns how many were sent to.
    std::size_t push(const std::string& path, const std::string& text);
    // Ends every live connection of `path`: without a closing handshake, or with one (1000).
    void drop_connections(const std::string& path);
    void close_connections(const std::string& path);
    // Upgrade requests are answered "403 Forbidden" while set: to every path, or to `path` only.
    void refuse_connections(bool refuse);
    void refuse_connections(const std::string& path, bool refuse);
    // The protocol's automatic replies stop while set; frames are still recorded.
    void suppress_automatic_replies(bool suppress);
    // Every reply to a frame (automatic or scripted) goes out this much later.
    void set_reply_delay(std::chrono::milliseconds delay);
    // While set, a frame that `which` picks is recorded as it arrives but neither scripted nor
    // answered, nor taken by the protocol: a venue that has not got to the request yet. The frames
    // after it are handled as they come. `which` is asked under the venue's lock: it must not call
    // the venue. An empty function stops picking.
    void hold_frames(std::function<bool(const VenueFrame&)> which);
    // Stops holding and handles the held frames, in the order they came, on the caller's thread,
    // with the scripts and switches as they stand now; returns how many.
    std::size_t handle_held_frames();

    // ---- WebSocket records ----
    // Every frame received on `path` (all paths when empty), in arrival order.
    std::vector<VenueFrame> frames(const std::string& path = "") const;
    // The first frame received on `path` (any path when empty) that satisfies `predicate`.
    std::optional<std::string> wait_for_frame(
        const std::string& path, const std::function<bool(const std::string&)>& predicate,
        std::chrono::milliseconds timeout = WAIT);
    // Waits until `count` connections of `path` have completed the handshake, in all.
    bool wait_for_connections(const std::string& path, std::size_t count,
                              std::chrono::milliseconds timeout = WAIT);
    // Waits until `count` connections of `path` have ended, in all.
    bool wait_for_disconnections(const std::string& path, std::size_t count,
                                 std::chrono::milliseconds timeout = WAIT);
    std::size_t live_connections(const std::string& path) const;

    // The venue's network side (defined with it).
    struct State;

private:
    std::unique_ptr<State> state;
    // Declared after the state, so that it stops before the state ends.
    std::unique_ptr<TlsTestServer> server;
};

}  // namespace tavro::test
