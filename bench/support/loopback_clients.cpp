#include "loopback_clients.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <utility>

#include "loopback_stream.hpp"

namespace tavro::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = LoopbackStream;

void open_client(LoopbackStream& stream, std::uint16_t port) {
    beast::get_lowest_layer(stream).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(stream).set_option(tcp::no_delay(true));
    SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
    stream.next_layer().handshake(ssl::stream_base::client);
    stream.handshake("localhost:" + std::to_string(port), "/");
}

struct Receivers::Clients {
    struct Client {
        Client(asio::io_context& context, ssl::context& tls, Receivers& owner, std::size_t index)
            : stream(context, tls), owner(owner), index(index) {}

        void read() {
            stream.async_read(buffer, [this](const beast::error_code& error, std::size_t) {
                if (error) return;
                const std::string frame = beast::buffers_to_string(buffer.data());
                buffer.consume(buffer.size());
                owner.seen.fetch_add(1, std::memory_order_release);
                if (frame.rfind(owner.prefix, 0) == 0) {
                    const std::size_t sequence =
                        owner.arrivals[index].empty() ? 0 : sequence_of(frame);
                    if (sequence < owner.arrivals[index].size()) {
                        owner.arrivals[index][sequence] = now_ns();
                    }
                    owner.received.fetch_add(1, std::memory_order_release);
                }
                read();
            });
        }

        void drop() {
            asio::post(stream.get_executor(), [this] {
                beast::error_code ignored;
                beast::get_lowest_layer(stream).close(ignored);
            });
        }

        Stream stream;
        beast::flat_buffer buffer;
        Receivers& owner;
        std::size_t index;
    };

    asio::io_context context;
    ssl::context tls{ssl::context::tls_client};
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> threads;
};

Receivers::Receivers(std::uint16_t port, std::size_t count, std::size_t capacity,
                     std::string prefix)
    : prefix(std::move(prefix)), arrivals(count), clients(std::make_unique<Clients>()) {
    clients->tls.set_verify_mode(ssl::verify_none);
    SSL_CTX_set_min_proto_version(clients->tls.native_handle(), TLS1_3_VERSION);
    for (auto& row : arrivals) row.assign(capacity, 0);
    for (std::size_t index = 0; index < count; ++index) {
        auto client =
            std::make_unique<Clients::Client>(clients->context, clients->tls, *this, index);
        open_client(client->stream, port);
        clients->clients.push_back(std::move(client));
    }
    for (auto& client : clients->clients) client->read();
    for (unsigned number = 0; number < 4; ++number) {
        clients->threads.emplace_back([this] { clients->context.run(); });
    }
}

Receivers::~Receivers() {
    for (auto& client : clients->clients) client->drop();
    for (auto& thread : clients->threads) thread.join();
}

struct BareWebSocketServer::Endpoint {
    // A connection that is sent broadcasts through its queue, one write in flight.
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(std::shared_ptr<Stream> stream) : stream(std::move(stream)) {}

        void send(const std::shared_ptr<const std::string>& frame) {
            asio::post(stream->get_executor(), [self = shared_from_this(), frame] {
                self->queue.push_back(frame);
                if (self->queue.size() == 1) self->write();
            });
        }

        void write() {
            stream->async_write(
                asio::buffer(*queue.front()),
                [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                    if (error) return;
                    self->queue.pop_front();
                    if (!self->queue.empty()) self->write();
                });
        }

        std::shared_ptr<Stream> stream;
        std::deque<std::shared_ptr<const std::string>> queue;
    };

    Endpoint(const std::string& certificate_chain_file, const std::string& private_key_file,
             Serving serving)
        : serving(serving),
          acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.use_certificate_chain_file(certificate_chain_file);
        tls.use_private_key_file(private_key_file, ssl::context::pem);
    }

    void do_accept() {
        acceptor.async_accept(
            asio::make_strand(context), [this](const beast::error_code& error, tcp::socket socket) {
                if (error) return;
                socket.set_option(tcp::no_delay(true));
                auto stream = std::make_shared<Stream>(std::move(socket), tls);
                stream->next_layer().async_handshake(
                    ssl::stream_base::server, [this, stream](const beast::error_code& failed) {
                        if (failed) return;
                        stream->async_accept([this, stream](const beast::error_code& refused) {
                            if (!refused) on_open(stream);
                        });
                    });
                do_accept();
            });
    }

    void on_open(const std::shared_ptr<Stream>& stream) {
        if (serving == Serving::echo) return echo(stream, std::make_shared<beast::flat_buffer>());
        std::lock_guard lock(mutex);
        sessions.push_back(std::make_shared<Session>(stream));
    }

    static void echo(const std::shared_ptr<Stream>& stream,
                     const std::shared_ptr<beast::flat_buffer>& buffer) {
        stream->async_read(*buffer, [stream, buffer](const beast::error_code& error, std::size_t) {
            if (error) return;
            stream->text(true);
            stream->async_write(buffer->data(),
                                [stream, buffer](const beast::error_code& failed, std::size_t) {
                                    if (failed) return;
                                    buffer->consume(buffer->size());
                                    echo(stream, buffer);
                                });
        });
    }

    const Serving serving;
    asio::io_context context{8};
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    // Last, so that the sessions' streams go before the I/O context.
    std::mutex mutex;
    std::vector<std::shared_ptr<Session>> sessions;
};

BareWebSocketServer::BareWebSocketServer(const std::string& certificate_chain_file,
                                         const std::string& private_key_file, Serving serving)
    : endpoint(std::make_unique<Endpoint>(certificate_chain_file, private_key_file, serving)) {
    endpoint->do_accept();
    for (unsigned number = 0; number < 7; ++number) {
        endpoint->threads.emplace_back([this] { endpoint->context.run(); });
    }
}

BareWebSocketServer::~BareWebSocketServer() {
    endpoint->context.stop();
    for (auto& thread : endpoint->threads) thread.join();
}

std::uint16_t BareWebSocketServer::port() const {
    return endpoint->acceptor.local_endpoint().port();
}

void BareWebSocketServer::wait_for_sessions(std::size_t count) {
    while (true) {
        std::lock_guard lock(endpoint->mutex);
        if (endpoint->sessions.size() >= count) return;
    }
}

void BareWebSocketServer::broadcast(const std::string& text) {
    const auto frame = std::make_shared<const std::string>(text);
    std::lock_guard lock(endpoint->mutex);
    for (auto& session : endpoint->sessions) session->send(frame);
}

struct RoundTripClient::Connection {
    explicit Connection(std::uint16_t port) : stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(ssl::verify_none);
        open_client(stream, port);
    }

    asio::io_context context;
    ssl::context tls{ssl::context::tls_client};
    Stream stream;
    beast::flat_buffer buffer;
};

RoundTripClient::RoundTripClient(std::uint16_t port)
    : connection(std::make_unique<Connection>(port)) {}

RoundTripClient::~RoundTripClient() = default;

std::int64_t RoundTripClient::call(const std::string& command, const std::string& answer) {
    auto& stream = connection->stream;
    auto& buffer = connection->buffer;
    const std::int64_t started = now_ns();
    stream.write(asio::buffer(command));
    for (;;) {
        stream.read(buffer);
        const bool done = beast::buffers_to_string(buffer.data()) == answer;
        buffer.consume(buffer.size());
        if (done) return now_ns() - started;
    }
}

}  // namespace tavro::bench
