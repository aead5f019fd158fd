#include "support/tls_websocket_test_server.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct TlsWebSocketTestServer::State {
    explicit State(TlsWebSocketTestServer& owner) : owner(owner) {}

    template <typename Condition>
    bool wait(std::chrono::milliseconds timeout, Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }

    void do_accept();

    TlsWebSocketTestServer& owner;
    asio::io_context context;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{context};
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Connection>> connections;
    std::size_t ended = 0;
    std::vector<std::string> received;
};

namespace {

class Session : public TlsWebSocketTestServer::Connection,
                public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, TlsWebSocketTestServer::State& state)
        : state(state), stream(std::move(socket), state.tls) {}

    void start() {
        stream.next_layer().async_handshake(
            ssl::stream_base::server, [self = shared_from_this()](const beast::error_code& error) {
                if (!error) self->read_upgrade();
            });
    }

    void send(const std::string& text) override { post_write(text, false); }
    void send_binary(const std::string& bytes) override { post_write(bytes, true); }

    void close() override {
        asio::post(stream.get_executor(), [self = shared_from_this()] {
            self->stream.async_close(websocket::close_code::normal,
                                     [](const beast::error_code&) {});
        });
    }

    void drop() override {
        asio::post(stream.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream).close(ignored);
        });
    }

    const std::string& target() const override { return request_target; }
    const std::multimap<std::string, std::string>& headers() const override {
        return request_headers;
    }

private:
    void read_upgrade() {
        http::async_read(stream.next_layer(), buffer, request,
                         [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                             if (!error) self->on_upgrade();
                         });
    }

    void on_upgrade() {
        request_target = std::string(request.target());
        for (const auto& field : request) {
            request_headers.emplace(std::string(field.name_string()), std::string(field.value()));
        }
        if (state.owner.before_upgrade_reply) state.owner.before_upgrade_reply();
        if (state.owner.refuse_upgrades) {
            auto response = std::make_shared<http::response<http::string_body>>(
                http::status::forbidden, request.version());
            response->keep_alive(false);
            response->prepare_payload();
            http::async_write(
                stream.next_layer(), *response,
                [self = shared_from_this(), response](const beast::error_code&, std::size_t) {
                    beast::error_code ignored;
                    beast::get_lowest_layer(self->stream).close(ignored);
                });
            return;
        }
        stream.async_accept(request, [self = shared_from_this()](const beast::error_code& error) {
            if (!error) self->on_accept();
        });
    }

    void on_accept() {
        {
            std::lock_guard lock(state.mutex);
            state.connections.push_back(shared_from_this());
            state.changed.notify_all();
        }
        if (state.owner.on_open) state.owner.on_open(*this);
        do_read();
    }

    void do_read() {
        stream.async_read(buffer,
                          [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                              self->on_read(error);
                          });
    }

    void on_read(const beast::error_code& error) {
        if (error) {
            std::lock_guard lock(state.mutex);
            ++state.ended;
            state.changed.notify_all();
            return;
        }
        const std::string message = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        {
            std::lock_guard lock(state.mutex);
            state.received.push_back(message);
            state.changed.notify_all();
        }
        if (state.owner.on_message) state.owner.on_message(*this, message);
        do_read();
    }

    void post_write(const std::string& data, bool binary) {
        asio::post(stream.get_executor(), [self = shared_from_this(), data, binary] {
            self->writes.emplace_back(data, binary);
            self->do_write();
        });
    }

    void do_write() {
        if (writes.empty() || writing) return;
        writing = true;
        stream.binary(writes.front().second);
        stream.async_write(
            asio::buffer(writes.front().first),
            [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                self->writing = false;
                if (error) return;
                self->writes.pop_front();
                self->do_write();
            });
    }

    TlsWebSocketTestServer::State& state;
    websocket::stream<ssl::stream<tcp::socket>> stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    std::string request_target;
    std::multimap<std::string, std::string> request_headers;
    // Touched only on the server's thread.
    std::deque<std::pair<std::string, bool>> writes;
    bool writing = false;
};

}  // namespace

void TlsWebSocketTestServer::State::do_accept() {
    acceptor.async_accept([this](const beast::error_code& error, tcp::socket socket) {
        if (error) return;
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Session>(std::move(socket), *this)->start();
        do_accept();
    });
}

TlsWebSocketTestServer::TlsWebSocketTestServer(const TestCertificate& certificate)
    : state(std::make_shared<State>(*this)) {
    SSL_CTX_set_min_proto_version(state->tls.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(state->tls.native_handle(), TLS1_3_VERSION);
    state->tls.use_certificate_chain_file(certificate.certificate_chain_file());
    state->tls.use_private_key_file(certificate.private_key_file(), ssl::context::pem);

    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state->acceptor.open(endpoint.protocol());
    state->acceptor.bind(endpoint);
    state->acceptor.listen();
    state->do_accept();
    state->thread = std::thread([context = &state->context] { context->run(); });
}

TlsWebSocketTestServer::~TlsWebSocketTestServer() {
    state->context.stop();
    state->thread.join();
}

std::uint16_t TlsWebSocketTestServer::port() const {
    return state->acceptor.local_endpoint().port();
}

std::string TlsWebSocketTestServer::address(const std::string& path) const {
    return "wss://localhost:" + std::to_string(port()) + path;
}

bool TlsWebSocketTestServer::wait_for_connections(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->connections.size() >= count; });
}

bool TlsWebSocketTestServer::wait_for_disconnections(std::size_t count,
                                                     std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->ended >= count; });
}

std::shared_ptr<TlsWebSocketTestServer::Connection> TlsWebSocketTestServer::connection(
    std::size_t index) const {
    std::lock_guard lock(state->mutex);
    return index < state->connections.size() ? state->connections[index] : nullptr;
}

std::optional<std::string> TlsWebSocketTestServer::wait_for_message(
    const Predicate& predicate, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    state->wait(timeout, [&] {
        for (const auto& message : state->received) {
            if (predicate(message)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> TlsWebSocketTestServer::messages() const {
    std::lock_guard lock(state->mutex);
    return state->received;
}

}  // namespace tavro::test
