#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/waits.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// A TCP port, outside the ephemeral range, that was free on every address a moment ago and that
// no other test process takes while this one runs.
std::uint16_t free_port();

// "@", the topic in decimal, 0x1C and the payload.
std::string ipn_frame(std::uint16_t topic, const std::string& payload = "");
// True for an IPN frame of that topic.
bool has_topic(const std::string& frame, std::uint16_t topic);
// The payload of an IPN frame (everything after the topic's separator), empty without one.
std::string payload_of(const std::string& frame);
// The payloads of the frames of one topic, in order.
std::vector<std::string> payloads(const std::vector<std::string>& frames, std::uint16_t topic);

// An IPN client for tests: connects to wss://localhost:PORT/ over TLS 1.3 (the certificate is not
// checked), records every message it receives, in order, and sends frames. Its network work runs
// on a thread of its own; every member may be called from the test's thread.
class IpnTestClient {
public:
    using Predicate = std::function<bool(const std::string& frame)>;

    // Connects and completes the WebSocket handshake before it returns; throws when it cannot.
    explicit IpnTestClient(std::uint16_t port, const std::string& target = "/");
    // Drops the connection when it is still open.
    ~IpnTestClient();

    IpnTestClient(const IpnTestClient&) = delete;
    IpnTestClient& operator=(const IpnTestClient&) = delete;

    // Sends one text message; messages go out in the order of the calls.
    void send(const std::string& frame);

    // The first recorded frame that satisfies `predicate`, waiting for it up to `timeout`.
    std::optional<std::string> wait_for(const Predicate& predicate,
                                        std::chrono::milliseconds timeout = WAIT);
    // The first recorded frame of that topic.
    std::optional<std::string> wait_for_topic(std::uint16_t topic,
                                              std::chrono::milliseconds timeout = WAIT);
    // True once at least `count` frames were received.
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // Every frame received so far, in arrival order.
    std::vector<std::string> frames() const;
    // How many received frames satisfy `predicate`.
    std::size_t count(const Predicate& predicate) const;

    // Closes with the WebSocket closing handshake and waits until the connection has ended.
    void close(std::chrono::milliseconds timeout = WAIT);
    // Ends the TCP connection without any closing handshake.
    void drop();
    // True once the connection has ended, whoever ended it.
    bool wait_until_closed(std::chrono::milliseconds timeout = WAIT);
    // The code of the server's WebSocket close (1001 going away, ...), once the connection has
    // ended with one; none before, or when it ended without a closing handshake.
    std::optional<std::uint16_t> close_code() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

// A client of the IPN endpoint on `port` that has announced itself ready: it has received the
// greeting and sent the ready frame, after which the endpoint sends it the snapshot.
std::unique_ptr<IpnTestClient> ready_ipn_client(std::uint16_t port);

}  // namespace tavro::test
