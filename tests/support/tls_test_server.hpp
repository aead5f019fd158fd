#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/test_certificate.hpp"

namespace tavro::test {

// One HTTP request as a test server received it: a REST request or a WebSocket upgrade.
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // the target up to any "?"
    std::string query;   // the text after "?", empty when there is none
    std::string body;
    // Header fields as sent (name as sent, value).
    std::multimap<std::string, std::string> headers;

    // The value of the header `name` (compared without case), empty when absent.
    std::string header(const std::string& name) const;
    // The path followed by "?" and the query when there is one.
    std::string target() const;
};

// How a test server answers one REST request.
struct RestReply {
    enum class Action {
        answer,  // send `status` and `body` (as application/json) after `delay`
        hang,    // read the request and never answer, until the connection is dropped
        drop,    // close the connection without an answer
    };

    // Exactly `body` with HTTP `status`.
    static RestReply raw(unsigned status, const std::string& body);
    static RestReply hanging();
    static RestReply dropped();

    // The same reply, sent `wait` later.
    RestReply after(std::chrono::milliseconds wait) const;

    Action action = Action::answer;
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

// A TLS 1.3 server on 127.0.0.1 for tests, addressed as `localhost` with the certificate of a
// TestCertificate. A connection carries HTTP requests until one asks for a WebSocket upgrade,
// then WebSocket messages. What to answer is the handler's. The server's network work, the
// handler's calls included, runs on one thread of its own.
class TlsTestServer {
    struct Session;

public:
    // A handle on one accepted connection. Its operations may be called from any thread; once
    // the connection has ended they do nothing.
    class Connection {
    public:
        void send(const std::string& text) const;
        void send_binary(const std::string& bytes) const;
        // Sends `text` once `delay` has passed (at once for none).
        void send_later(std::chrono::milliseconds delay, const std::string& text) const;
        // Answers the REST request a `hang` reply holds with `status` and `body` (as
        // application/json), then ends the connection.
        void answer_hanging(unsigned status, const std::string& body) const;
        // The WebSocket closing handshake with code 1000.
        void close() const;
        // Ends the TCP connection without any closing handshake.
        void drop() const;

        // The target and the header fields of the upgrade request, and the connection's place
        // among the server's WebSocket connections (1 for the first); empty and 0 before it.
        const std::string& target() const { return upgrade_target; }
        const std::multimap<std::string, std::string>& headers() const { return upgrade_headers; }
        std::size_t number() const { return position; }

    private:
        friend struct TlsTestServer::Session;

        std::weak_ptr<Session> session;
        // Written on the server's thread at the upgrade, before `opened` hands the handle out.
        std::string upgrade_target;
        std::multimap<std::string, std::string> upgrade_headers;
        std::size_t position = 0;
    };

    // What the server does; every call comes from the server's thread.
    class Handler {
    public:
        virtual ~Handler() = default;
        // The reply to a request that asks for no upgrade.
        virtual RestReply answer(const std::shared_ptr<Connection>& connection,
                                 const HttpRequest& request) = 0;
        // The HTTP status that refuses an upgrade request, or nothing to accept it.
        virtual std::optional<unsigned> refusal(const HttpRequest& request) = 0;
        // A WebSocket connection has completed its handshake.
        virtual void opened(const std::shared_ptr<Connection>& connection) = 0;
        // One WebSocket message (text or binary) has arrived.
        virtual void received(const std::shared_ptr<Connection>& connection,
                              const std::string& message) = 0;
        // The WebSocket connection has ended, whoever ended it.
        virtual void ended(const std::shared_ptr<Connection>& connection) = 0;
    };

    // Listens on `port` (0 takes a free one). The handler must outlive the server.
    TlsTestServer(const TestCertificate& certificate, Handler& handler, std::uint16_t port = 0);
    // Stops the thread and ends every connection; the handler is called no more.
    ~TlsTestServer();

    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const;

private:
    struct Network;
    std::unique_ptr<Network> network;
};

}  // namespace tavro::test
