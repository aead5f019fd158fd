#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "ipn/ipn_server.hpp"

// What the parts of the IPN endpoint hand each other: the listener starts with the TLS context,
// an HTTPS session passes its stream on to a WebSocket session at an upgrade.
namespace tavro::ipn {

// TLS over a TCP socket whose executor is the connection's strand. The time-outs of the HTTPS
// side are timers of their own; the WebSocket keeps its own.
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Opens, binds and sets listening an acceptor on `endpoint` and starts accepting. Returns the
// error of the step that failed, in which case nothing is accepted.
boost::system::error_code start_listener(Server& server, boost::asio::io_context& context,
                                         boost::asio::ssl::context& tls,
                                         const boost::asio::ip::tcp::endpoint& endpoint,
                                         std::string& failed_step);

// Makes a WebSocket session of the stream and accepts the upgrade with the request already read.
void start_websocket_session(Server& server, TlsStream&& stream, HttpRequest&& request);

}  // namespace tavro::ipn
