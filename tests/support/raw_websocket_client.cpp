#include "support/raw_websocket_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <functional>

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;

struct RawWebSocketClient::Connection {
    explicit Connection(std::uint16_t port) : stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(ssl::verify_none);
        beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), port});
        SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
        stream.next_layer().handshake(ssl::stream_base::client);
        stream.handshake("localhost:" + std::to_string(port), "/");
    }

    asio::io_context context;
    ssl::context tls{ssl::context::tls_client};
    beast::websocket::stream<ssl::stream<asio::ip::tcp::socket>> stream;
};

RawWebSocketClient::RawWebSocketClient(std::uint16_t port)
    : connection(std::make_unique<Connection>(port)) {}

RawWebSocketClient::~RawWebSocketClient() = default;

void RawWebSocketClient::write_frame(std::uint8_t first_byte, std::uint64_t declared,
                                     const std::string& payload) {
    std::string frame(1, static_cast<char>(first_byte));
    if (declared < 126) {
        frame += static_cast<char>(0x80 | declared);
    } else if (declared < 65536) {
        frame += static_cast<char>(0x80 | 126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(declared >> shift);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(declared >> shift);
    }
    frame += std::string(4, '\0');
    frame += payload;
    asio::write(connection->stream.next_layer(), asio::buffer(frame));
}

bool RawWebSocketClient::read_until_closed() {
    bool closed = false;
    beast::flat_buffer buffer;
    auto& stream = connection->stream;
    std::function<void()> read = [&] {
        stream.async_read(buffer, [&](const beast::error_code& error, std::size_t) {
            if (error) {
                closed = true;
                return;
            }
            buffer.consume(buffer.size());
            read();
        });
    };
    read();
    connection->context.restart();
    connection->context.run_for(std::chrono::seconds(15));
    return closed;
}

}  // namespace tavro::test
