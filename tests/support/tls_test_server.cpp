#include "support/tls_test_server.hpp"

#include <openssl/ssl.h>
#include <strings.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::string HttpRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

std::string HttpRequest::target() const { return query.empty() ? path : path + "?" + query; }

RestReply RestReply::raw(unsigned status, const std::string& body) {
    RestReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

RestReply RestReply::hanging() {
    RestReply reply;
    reply.action = Action::hang;
    return reply;
}

RestReply RestReply::dropped() {
    RestReply reply;
    reply.action = Action::drop;
    return reply;
}

RestReply RestReply::after(std::chrono::milliseconds wait) const {
    RestReply reply = *this;
    reply.delay = wait;
    return reply;
}

struct TlsTestServer::Network {
    explicit Network(Handler& handler) : handler(handler) {}

    // Accepts connections for ever (defined with the session).
    void do_accept();

    Handler& handler;
    // The TLS context outlives the I/O context, whose destruction ends the streams.
    ssl::context tls{ssl::context::tls_server};
    asio::io_context context;
    tcp::acceptor acceptor{context};
    // Written before the thread starts.
    std::uint16_t port = 0;
    std::thread thread;
    // WebSocket connections accepted so far; touched only on the server's thread.
    std::size_t upgraded = 0;
};

// One TCP connection: a TLS handshake, then HTTP requests until one asks for a WebSocket
// upgrade, then WebSocket messages. Its own handlers hold it; the handle refers to it weakly,
// so a connection that has ended is gone whoever kept the handle. Every member but the
// handle's operations runs on the server's thread.
struct TlsTestServer::Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket&& socket, Network& network)
        : network(network), stream(std::move(socket), network.tls) {}

    void start() {
        handle->session = weak_from_this();
        stream.next_layer().async_handshake(
            ssl::stream_base::server, [self = shared_from_this()](const beast::error_code& error) {
                if (!error) self->read_request();
            });
    }

    // ---- HTTP ----
    void read_request() {
        request = {};
        http::async_read(stream.next_layer(), buffer, request,
                         [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                             if (!error) self->on_request();
                         });
    }

    void on_request() {
        HttpRequest record;
        record.method = std::string(request.method_string());
        const std::string target(request.target());
        const auto question = target.find('?');
        record.path = target.substr(0, question);
        record.query = question == std::string::npos ? "" : target.substr(question + 1);
        record.body = request.body();
        for (const auto& field : request) {
            record.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        }
        if (websocket::is_upgrade(request)) {
            on_upgrade(target, record);
            return;
        }
        answer(network.handler.answer(handle, record));
    }

    void answer(const RestReply& reply) {
        switch (reply.action) {
            case RestReply::Action::hang:
                hung_version = request.version();
                // The pending read keeps the connection until the client or a drop ends it.
                read_request();
                return;
            case RestReply::Action::drop:
                end_tcp();
                return;
            case RestReply::Action::answer:
                break;
        }
        if (reply.delay.count() <= 0) {
            respond(reply.status, reply.body);
            return;
        }
        auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), reply.delay);
        timer->async_wait(
            [self = shared_from_this(), timer, reply](const beast::error_code& error) {
                if (!error) self->respond(reply.status, reply.body);
            });
    }

    void respond(unsigned status, const std::string& body) {
        write_response(status, body, request.version(), request.keep_alive());
    }

    // The connection ends after this answer: the read pending since the hang is not a request's.
    void answer_hanging(unsigned status, const std::string& body) {
        write_response(status, body, hung_version, false);
    }

    void write_response(unsigned status, const std::string& body, unsigned version,
                        bool keep_alive) {
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), version);
        response->set(http::field::content_type, "application/json");
        response->keep_alive(keep_alive);
        response->body() = body;
        response->prepare_payload();
        http::async_write(
            stream.next_layer(), *response,
            [self = shared_from_this(), response](const beast::error_code& error, std::size_t) {
                if (error) return;
                if (response->keep_alive()) {
                    self->read_request();
                } else {
                    self->end_tcp();
                }
            });
    }

    // ---- WebSocket ----
    void on_upgrade(const std::string& target, const HttpRequest& record) {
        if (const auto status = network.handler.refusal(record)) {
            refuse_upgrade(static_cast<http::status>(*status));
            return;
        }
        handle->upgrade_target = target;
        handle->upgrade_headers = record.headers;
        stream.async_accept(request, [self = shared_from_this()](const beast::error_code& error) {
            if (!error) self->on_accept();
        });
    }

    void refuse_upgrade(http::status status) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request.version());
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(stream.next_layer(), *response,
                          [self = shared_from_this(), response](const beast::error_code&,
                                                                std::size_t) { self->end_tcp(); });
    }

    void on_accept() {
        handle->position = ++network.upgraded;
        network.handler.opened(handle);
        read_message();
    }

    void read_message() {
        stream.async_read(buffer,
                          [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                              self->on_message(error);
                          });
    }

    void on_message(const beast::error_code& error) {
        if (error) {
            network.handler.ended(handle);
            return;
        }
        const std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        network.handler.received(handle, message);
        read_message();
    }

    void post_write(const std::string& data, bool binary) {
        asio::post(stream.get_executor(), [self = shared_from_this(), data, binary] {
            self->writes.emplace_back(data, binary);
            self->write_next();
        });
    }

    void write_next() {
        if (writes.empty() || writing) return;
        writing = true;
        stream.binary(writes.front().second);
        stream.async_write(
            asio::buffer(writes.front().first),
            [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                self->writing = false;
                if (error) return;
                self->writes.pop_front();
                self->write_next();
            });
    }

    void end_tcp() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).close(ignored);
    }

    Network& network;
    websocket::stream<ssl::stream<tcp::socket>> stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The HTTP version of the request a hang holds.
    unsigned hung_version = 11;
    const std::shared_ptr<Connection> handle = std::make_shared<Connection>();
    // Texts (or bytes) waiting to be written, one write in flight at a time.
    std::deque<std::pair<std::string, bool>> writes;
    bool writing = false;
};

void TlsTestServer::Network::do_accept() {
    acceptor.async_accept([this](const beast::error_code& error, tcp::socket socket) {
        if (error) return;
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Session>(std::move(socket), *this)->start();
        do_accept();
    });
}

void TlsTestServer::Connection::send(const std::string& text) const {
    if (const auto live = session.lock()) live->post_write(text, false);
}

void TlsTestServer::Connection::send_binary(const std::string& bytes) const {
    if (const auto live = session.lock()) live->post_write(bytes, true);
}

void TlsTestServer::Connection::send_later(std::chrono::milliseconds delay,
                                           const std::string& text) const {
    const auto live = session.lock();
    if (!live) return;
    if (delay.count() <= 0) {
        live->post_write(text, false);
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(live->stream.get_executor(), delay);
    timer->async_wait([live, timer, text](const beast::error_code& error) {
        if (!error) live->post_write(text, false);
    });
}

void TlsTestServer::Connection::answer_hanging(unsigned status, const std::string& body) const {
    const auto live = session.lock();
    if (!live) return;
    asio::post(live->stream.get_executor(),
               [live, status, body] { live->answer_hanging(status, body); });
}

void TlsTestServer::Connection::close() const {
    const auto live = session.lock();
    if (!live) return;
    asio::post(live->stream.get_executor(), [live] {
        live->stream.async_close(websocket::close_code::normal, [](const beast::error_code&) {});
    });
}

void TlsTestServer::Connection::drop() const {
    const auto live = session.lock();
    if (!live) return;
    asio::post(live->stream.get_executor(), [live] { live->end_tcp(); });
}

TlsTestServer::TlsTestServer(const TestCertificate& certificate, Handler& handler,
                             std::uint16_t port)
    : network(std::make_unique<Network>(handler)) {
    SSL_CTX_set_min_proto_version(network->tls.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(network->tls.native_handle(), TLS1_3_VERSION);
    network->tls.use_certificate_chain_file(certificate.certificate_chain_file());
    network->tls.use_private_key_file(certificate.private_key_file(), ssl::context::pem);

    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    network->acceptor.open(endpoint.protocol());
    network->acceptor.set_option(tcp::acceptor::reuse_address(true));
    network->acceptor.bind(endpoint);
    network->acceptor.listen();
    network->port = network->acceptor.local_endpoint().port();
    network->do_accept();
    network->thread = std::thread([context = &network->context] {
        for (;;) {
            try {
                context->run();
                return;
            } catch (const std::exception& error) {
                std::cerr << "test server: " << error.what() << std::endl;
            }
        }
    });
}

TlsTestServer::~TlsTestServer() {
    network->context.stop();
    network->thread.join();
}

std::uint16_t TlsTestServer::port() const { return network->port; }

}  // namespace tavro::test
