#include "support/tls_websocket_test_server.hpp"

#include <algorithm>

#include "support/guarded.hpp"

namespace tavro::test {

// What the server records under its lock. Outside the anonymous namespace, as
// TlsWebSocketTestServer::State, which holds it, has external linkage.
struct ServerRecords {
    std::vector<std::shared_ptr<TlsWebSocketTestServer::Connection>> connections;
    std::size_t ended = 0;
    std::vector<std::string> received;
};

struct TlsWebSocketTestServer::State : TlsTestServer::Handler {
    explicit State(TlsWebSocketTestServer& owner) : owner(owner) {}

    RestReply answer(const std::shared_ptr<Connection>&, const HttpRequest&) override {
        return RestReply::raw(404, "");
    }

    std::optional<unsigned> refusal(const HttpRequest&) override {
        if (owner.before_upgrade_reply) owner.before_upgrade_reply();
        if (owner.refuse_upgrades) return 403;
        return std::nullopt;
    }

    void opened(const std::shared_ptr<Connection>& connection) override {
        records.change([&](ServerRecords& records) { records.connections.push_back(connection); });
        if (owner.on_open) owner.on_open(*connection);
    }

    void received(const std::shared_ptr<Connection>& connection,
                  const std::string& message) override {
        records.change([&](ServerRecords& records) { records.received.push_back(message); });
        if (owner.on_message) owner.on_message(*connection, message);
    }

    void ended(const std::shared_ptr<Connection>&) override {
        records.change([](ServerRecords& records) { ++records.ended; });
    }

    TlsWebSocketTestServer& owner;
    Guarded<ServerRecords> records;
};

TlsWebSocketTestServer::TlsWebSocketTestServer(const TestCertificate& certificate)
    : state(std::make_unique<State>(*this)),
      server(std::make_unique<TlsTestServer>(certificate, *state)) {}

TlsWebSocketTestServer::~TlsWebSocketTestServer() = default;

std::uint16_t TlsWebSocketTestServer::port() const { return server->port(); }

std::string TlsWebSocketTestServer::address(const std::string& path) const {
    return "wss://localhost:" + std::to_string(port()) + path;
}

bool TlsWebSocketTestServer::wait_for_connections(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
    return state->records.wait(
        timeout, [&](const ServerRecords& records) { return records.connections.size() >= count; });
}

bool TlsWebSocketTestServer::wait_for_disconnections(std::size_t count,
                                                     std::chrono::milliseconds timeout) {
    return state->records.wait(
        timeout, [&](const ServerRecords& records) { return records.ended >= count; });
}

std::shared_ptr<TlsWebSocketTestServer::Connection> TlsWebSocketTestServer::connection(
    std::size_t index) const {
    return state->records.read([&](const ServerRecords& records) {
        return index < records.connections.size() ? records.connections[index] : nullptr;
    });
}

std::optional<std::string> TlsWebSocketTestServer::wait_for_message(
    const Predicate& predicate, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    state->records.wait(timeout, [&](const ServerRecords& records) {
        const auto match =
            std::find_if(records.received.begin(), records.received.end(), predicate);
        if (match != records.received.end()) found = *match;
        return found.has_value();
    });
    return found;
}

std::vector<std::string> TlsWebSocketTestServer::messages() const {
    return state->records.read([](const ServerRecords& records) { return records.received; });
}

}  // namespace tavro::test
