#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavro::test {

// A blocking TLS WebSocket client that misbehaves on request: it reads only when told to, and
// writes hand-made frames straight onto the TLS stream.
class RawWebSocketClient {
public:
    explicit RawWebSocketClient(std::uint16_t port) : stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(boost::asio::ssl::verify_none);
        boost::beast::get_lowest_layer(stream).connect(
            {boost::asio::ip::make_address("127.0.0.1"), port});
        SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
        stream.next_layer().handshake(boost::asio::ssl::stream_base::client);
        stream.handshake("localhost:" + std::to_string(port), "/");
    }

    // One masked frame (mask key zero, so the payload goes as it is) with the given first byte
    // and declared length, carrying `payload`, which may be shorter than declared.
    void write_frame(std::uint8_t first_byte, std::uint64_t declared, const std::string& payload) {
        std::string frame(1, static_cast<char>(first_byte));
        if (declared < 126) {
            frame += static_cast<char>(0x80 | declared);
        } else if (declared < 65536) {
            frame += static_cast<char>(0x80 | 126);
            for (int shift = 8; shift >= 0; shift -= 8)
                frame += static_cast<char>(declared >> shift);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>(declared >> shift);
        }
        frame += std::string(4, '\0');
        frame += payload;
        boost::asio::write(stream.next_layer(), boost::asio::buffer(frame));
    }

    // Reads messages until the connection ends; false when it is still open after 15 s.
    bool read_until_closed() {
        bool closed = false;
        boost::beast::flat_buffer buffer;
        std::function<void()> read = [&] {
            stream.async_read(buffer, [&](const boost::beast::error_code& error, std::size_t) {
                if (error) {
                    closed = true;
                    return;
                }
                buffer.consume(buffer.size());
                read();
            });
        };
        read();
        context.restart();
        context.run_for(std::chrono::seconds(15));
        return closed;
    }

private:
    boost::asio::io_context context;
    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_client};
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream;
};

}  // namespace tavro::test
