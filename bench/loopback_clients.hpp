#pragma once

// Loopback TLS WebSocket clients and a bare reference server for the benchmarks of the IPN
// server.
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavro::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t SEQUENCE_DIGITS = 13;

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The number in the last 13 characters of a frame.
inline std::size_t sequence_of(const std::string& frame) {
    return std::stoull(frame.substr(frame.size() - SEQUENCE_DIGITS));
}

// Clients that count the frames beginning with `prefix` and note when each numbered one arrives
// (the number of a frame being its last 13 characters, below `capacity`).
class Receivers {
public:
    Receivers(std::uint16_t port, std::size_t count, std::size_t capacity, std::string prefix)
        : prefix(std::move(prefix)), arrivals(count) {
        tls.set_verify_mode(ssl::verify_none);
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        for (auto& row : arrivals) row.assign(capacity, 0);
        for (std::size_t index = 0; index < count; ++index) {
            auto client = std::make_unique<Client>(context, tls, *this, index);
            client->connect(port);
            clients.push_back(std::move(client));
        }
        for (auto& client : clients) client->read();
        for (unsigned number = 0; number < 4; ++number) {
            threads.emplace_back([this] { context.run(); });
        }
    }

    ~Receivers() {
        for (auto& client : clients) client->drop();
        for (auto& thread : threads) thread.join();
    }

    // Waits until every client has received `total` frames of the prefix.
    void wait_for(std::size_t total) {
        while (received.load(std::memory_order_acquire) < total * clients.size()) {
            std::this_thread::yield();
        }
    }

    // Waits until every client has received `count` frames of any kind.
    void wait_for_any(std::size_t count) {
        while (seen.load(std::memory_order_acquire) < count * clients.size()) {
            std::this_thread::yield();
        }
    }

    const std::string prefix;
    std::atomic<std::size_t> seen{0};
    std::atomic<std::size_t> received{0};
    std::vector<std::vector<std::int64_t>> arrivals;

private:
    struct Client {
        Client(asio::io_context& context, ssl::context& tls, Receivers& owner, std::size_t index)
            : stream(context, tls), owner(owner), index(index) {}

        void connect(std::uint16_t port) {
            beast::get_lowest_layer(stream).connect(
                tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
            beast::get_lowest_layer(stream).set_option(tcp::no_delay(true));
            SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
            stream.next_layer().handshake(ssl::stream_base::client);
            stream.handshake("localhost:" + std::to_string(port), "/");
        }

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

        websocket::stream<ssl::stream<tcp::socket>> stream;
        beast::flat_buffer buffer;
        Receivers& owner;
        std::size_t index;
    };

    asio::io_context context;
    ssl::context tls{ssl::context::tls_client};
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::thread> threads;
};

// A bare TLS 1.3 WebSocket server on 127.0.0.1, served by seven threads like the IPN server: it
// hands every connection, once its WebSocket is open, to `on_open`; each runs on a strand.
class BareWebSocketServer {
public:
    using Stream = websocket::stream<ssl::stream<tcp::socket>>;
    using Open = std::function<void(std::shared_ptr<Stream>)>;

    BareWebSocketServer(const std::string& certificate_chain_file,
                        const std::string& private_key_file, Open on_open)
        : on_open(std::move(on_open)),
          acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.use_certificate_chain_file(certificate_chain_file);
        tls.use_private_key_file(private_key_file, ssl::context::pem);
        do_accept();
        for (unsigned number = 0; number < 7; ++number) {
            threads.emplace_back([this] { context.run(); });
        }
    }

    ~BareWebSocketServer() {
        context.stop();
        for (auto& thread : threads) thread.join();
    }

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

private:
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

    Open on_open;
    asio::io_context context{8};
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
};

}  // namespace tavro::bench
