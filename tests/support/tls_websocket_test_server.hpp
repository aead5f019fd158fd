#pragma once

#include <chrono>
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

// A TLS 1.3 WebSocket server on 127.0.0.1 and a free port, scripted per test: it stands for a
// venue in front of a WebSocket client, on any path. Its network work, the scripts included,
// runs on one thread of its own; every member may be called from the test's thread.
class TlsWebSocketTestServer {
public:
    // One accepted client. Its operations may be called from any thread.
    using Connection = TlsTestServer::Connection;

    using Predicate = std::function<bool(const std::string& message)>;

    explicit TlsWebSocketTestServer(const TestCertificate& certificate);
    // Closes every connection and stops the thread.
    ~TlsWebSocketTestServer();

    TlsWebSocketTestServer(const TlsWebSocketTestServer&) = delete;
    TlsWebSocketTestServer& operator=(const TlsWebSocketTestServer&) = delete;

    std::uint16_t port() const;
    // "wss://localhost:" + the port + the path.
    std::string address(const std::string& path = "/") const;

    // Scripts, set before clients connect; they run on the server's thread.
    std::function<void(Connection& connection)> on_open;
    std::function<void(Connection& connection, const std::string& message)> on_message;
    // Upgrade requests are answered "403 Forbidden" instead of being accepted.
    bool refuse_upgrades = false;
    // Runs before an upgrade request is answered; blocking in it holds the client in its
    // WebSocket handshake.
    std::function<void()> before_upgrade_reply;

    // Waits until at least `count` clients have completed the WebSocket handshake.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // Waits until at least `count` connections have ended.
    bool wait_for_disconnections(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // The connection that completed its handshake in position `index` (0 first).
    std::shared_ptr<Connection> connection(std::size_t index) const;

    // The first message received from any client that satisfies `predicate`.
    std::optional<std::string> wait_for_message(const Predicate& predicate,
                                                std::chrono::milliseconds timeout = WAIT);
    // Every message received, from all clients, in arrival order.
    std::vector<std::string> messages() const;

    // The server's scripted side (defined with it).
    struct State;

private:
    std::unique_ptr<State> state;
    // Declared after the state, so that it stops before the state ends.
    std::unique_ptr<TlsTestServer> server;
};

}  // namespace tavro::test
