#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "ipn/server_http.hpp"
#include "ipn/server_stream.hpp"

namespace tavro::ipn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr std::chrono::seconds CONNECTION_TIMEOUT{30};
// Out of file descriptors, the listener waits this long before it accepts again.
constexpr std::chrono::milliseconds DESCRIPTOR_PAUSE{100};
constexpr int LISTEN_BACKLOG = 4096;
constexpr std::size_t HEADER_LIMIT = 8192;
constexpr std::size_t BODY_LIMIT = 65536;
// Pipelined requests are read ahead until this many answers wait to be written.
constexpr std::size_t RESPONSE_QUEUE_LIMIT = 32;

}  // namespace

// Closes a connection's socket when its time is up, which makes the pending operation fail.
// The timer runs on the connection's strand and holds the connection only weakly.
template <typename Connection>
class Deadline {
public:
    explicit Deadline(const asio::any_io_executor& executor) : timer(executor) {}

    void arm(const std::shared_ptr<Connection>& connection) {
        timer.expires_after(CONNECTION_TIMEOUT);
        timer.async_wait([weak = std::weak_ptr<Connection>(connection)](const error_code& error) {
            const auto alive = weak.lock();
            if (error || !alive ||
                alive->deadline.timer.expiry() > asio::steady_timer::clock_type::now()) {
                return;
            }
            alive->on_deadline();
        });
    }

    void cancel() { timer.cancel(); }

    asio::steady_timer timer;
};

// One TLS connection that sends HTTP requests; an upgrade request hands it to a WebSocket
// session.
class ServerHTTPSession : public std::enable_shared_from_this<ServerHTTPSession> {
public:
    ServerHTTPSession(tcp::socket&& socket, ssl::context& tls, beast::flat_buffer&& buffer,
                      Server& server)
        : server(server),
          stream(std::move(socket), tls),
          buffer(std::move(buffer)),
          deadline(stream.get_executor()) {}

    void run() {
        asio::dispatch(stream.get_executor(),
                       beast::bind_front_handler(&ServerHTTPSession::on_run, shared_from_this()));
    }

private:
    friend class Deadline<ServerHTTPSession>;

    void on_run() {
        deadline.arm(shared_from_this());
        // The detector's bytes hold the start of the client hello.
        stream.async_handshake(
            ssl::stream_base::server, buffer.data(),
            beast::bind_front_handler(&ServerHTTPSession::on_handshake, shared_from_this()));
    }

    void on_deadline() {
        if (upgraded) return;
        error_code ignored;
        stream.next_layer().close(ignored);
    }

    void on_handshake(const error_code& error, std::size_t bytes_used) {
        if (error) {
            console::exception(tavro::exception(error.message() + error.to_string(), ""),
                               "tavro::ipn::ServerHTTPSession::on_handshake()");
            return;
        }
        buffer.consume(bytes_used);
        do_read();
    }

    void do_read() {
        parser.emplace();
        parser->header_limit(HEADER_LIMIT);
        parser->body_limit(BODY_LIMIT);
        deadline.arm(shared_from_this());
        http::async_read(
            stream, buffer, *parser,
            beast::bind_front_handler(&ServerHTTPSession::on_read, shared_from_this()));
    }

    void on_read(const error_code& error, std::size_t) {
        if (error == http::error::end_of_stream) return do_eof();
        if (error) return;
        if (beast::websocket::is_upgrade(parser->get())) {
            upgrade_request.emplace(parser->release());
            // Answers to requests pipelined before the upgrade are still being written on this
            // stream; it moves to the WebSocket only once they are out.
            if (response_queue.empty()) upgrade();
            return;
        }
        queue_write(server.handle_request(HttpRequest(parser->release())));
        if (response_queue.size() < RESPONSE_QUEUE_LIMIT) do_read();
    }

    void upgrade() {
        // The WebSocket keeps time-outs of its own.
        upgraded = true;
        deadline.cancel();
        start_websocket_session(server, std::move(stream), std::move(*upgrade_request));
    }

    void queue_write(HttpResponse&& response) {
        response_queue.emplace_back(static_cast<HttpResponse::message_type&&>(response));
        if (response_queue.size() == 1) do_write();
    }

    void do_write() {
        if (response_queue.empty()) return;
        const bool keep_alive = response_queue.front().keep_alive();
        beast::async_write(stream, std::move(response_queue.front()),
                           beast::bind_front_handler(&ServerHTTPSession::on_write,
                                                     shared_from_this(), keep_alive));
    }

    void on_write(bool keep_alive, const error_code& error, std::size_t) {
        if (error) return;
        if (!keep_alive) return do_eof();
        // A full queue had paused the reading.
        if (response_queue.size() == RESPONSE_QUEUE_LIMIT && !upgrade_request) do_read();
        response_queue.pop_front();
        if (response_queue.empty() && upgrade_request) return upgrade();
        do_write();
    }

    void do_eof() {
        deadline.arm(shared_from_this());
        stream.async_shutdown(
            beast::bind_front_handler(&ServerHTTPSession::on_shutdown, shared_from_this()));
    }

    void on_shutdown(const error_code&) { deadline.cancel(); }

    Server& server;
    TlsStream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::deque<http::message_generator> response_queue;
    // An upgrade request read while answers were still queued.
    std::optional<HttpRequest> upgrade_request;
    Deadline<ServerHTTPSession> deadline;
    // The stream belongs to a WebSocket session now.
    bool upgraded = false;
};

// Reads the first bytes of a new connection to tell a TLS client hello from anything else.
class ServerBeastSSLHandshakeDetector
    : public std::enable_shared_from_this<ServerBeastSSLHandshakeDetector> {
public:
    ServerBeastSSLHandshakeDetector(tcp::socket&& socket, ssl::context& tls, Server& server)
        : socket(std::move(socket)),
          tls(tls),
          server(server),
          deadline(this->socket.get_executor()) {}

    void run() {
        asio::dispatch(socket.get_executor(),
                       beast::bind_front_handler(&ServerBeastSSLHandshakeDetector::on_run,
                                                 shared_from_this()));
    }

private:
    friend class Deadline<ServerBeastSSLHandshakeDetector>;

    void on_run() {
        deadline.arm(shared_from_this());
        beast::async_detect_ssl(
            socket, buffer,
            beast::bind_front_handler(&ServerBeastSSLHandshakeDetector::on_detect,
                                      shared_from_this()));
    }

    void on_deadline() {
        error_code ignored;
        socket.close(ignored);
    }

    void on_detect(const error_code& error, bool tls_detected) {
        deadline.cancel();
        if (error) return;
        if (tls_detected) {
            std::make_shared<ServerHTTPSession>(std::move(socket), tls, std::move(buffer), server)
                ->run();
            return;
        }
        console::warning("Plain HTTP request", "WARNING");
    }

    tcp::socket socket;
    ssl::context& tls;
    Server& server;
    beast::flat_buffer buffer;
    Deadline<ServerBeastSSLHandshakeDetector> deadline;
};

// Accepts connections on a strand of its own; each connection gets a new strand.
class ServerBeastListener : public std::enable_shared_from_this<ServerBeastListener> {
public:
    ServerBeastListener(Server& server, asio::io_context& context, ssl::context& tls)
        : server(server),
          context(context),
          tls(tls),
          acceptor(asio::make_strand(context)),
          pause(acceptor.get_executor()) {}

    error_code open(const tcp::endpoint& endpoint, std::string& failed_step) {
        error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (error) {
            failed_step = "open";
            return error;
        }
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (error) {
            failed_step = "set address reuse on";
            return error;
        }
        acceptor.bind(endpoint, error);
        if (error) {
            failed_step = "bind";
            return error;
        }
        acceptor.listen(LISTEN_BACKLOG, error);
        if (error) failed_step = "listen";
        return error;
    }

    void do_accept() {
        acceptor.async_accept(
            asio::make_strand(context),
            beast::bind_front_handler(&ServerBeastListener::on_accept, shared_from_this()));
    }

private:
    void on_accept(const error_code& error, tcp::socket socket) {
        // The pending connection keeps the acceptor ready, so accepting again at once would
        // turn without end until a descriptor is free.
        if (error == asio::error::no_descriptors ||
            error == boost::system::errc::too_many_files_open_in_system) {
            if (!out_of_descriptors) {
                out_of_descriptors = true;
                console::warning("The IPN endpoint cannot accept connections: " + error.message() +
                                     ". It tries again every " +
                                     std::to_string(DESCRIPTOR_PAUSE.count()) + " ms.",
                                 "WARNING");
            }
            pause.expires_after(DESCRIPTOR_PAUSE);
            pause.async_wait(
                beast::bind_front_handler(&ServerBeastListener::on_pause_end, shared_from_this()));
            return;
        }
        if (!error) {
            out_of_descriptors = false;
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<ServerBeastSSLHandshakeDetector>(std::move(socket), tls, server)
                ->run();
        }
        // A closed acceptor would fail every accept at once.
        if (!acceptor.is_open()) return;
        do_accept();
    }

    void on_pause_end(const error_code& error) {
        if (error || !acceptor.is_open()) return;
        do_accept();
    }

    Server& server;
    asio::io_context& context;
    ssl::context& tls;
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    // One warning per time without descriptors; a successful accept ends it.
    bool out_of_descriptors = false;
};

error_code start_listener(Server& server, asio::io_context& context, ssl::context& tls,
                          const tcp::endpoint& endpoint, std::string& failed_step) {
    auto listener = std::make_shared<ServerBeastListener>(server, context, tls);
    const error_code error = listener->open(endpoint, failed_step);
    if (!error) listener->do_accept();
    return error;
}

}  // namespace tavro::ipn
