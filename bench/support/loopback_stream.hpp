#pragma once

// The client end of a loopback TLS WebSocket, shared by the support's clients (their sources
// only: the benchmarks include neither Beast nor Asio).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdint>

namespace tavro::bench {

using LoopbackStream =
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

// Connects `stream` to 127.0.0.1:port without Nagle's delay and completes the TLS and WebSocket
// handshakes.
void open_client(LoopbackStream& stream, std::uint16_t port);

}  // namespace tavro::bench
