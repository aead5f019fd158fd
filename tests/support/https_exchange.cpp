#include "support/https_exchange.hpp"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

namespace tavro::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

Exchange https_exchange(std::uint16_t port, const std::string& request, const Until& until,
                        bool plain) {
    asio::io_context context;
    ssl::context tls(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    tls.set_verify_mode(ssl::verify_none);
    ssl::stream<tcp::socket> stream(context, tls);
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");

    Exchange result;
    std::array<char, 8192> chunk{};
    std::function<void()> read_more = [&] {
        auto on_read = [&](const boost::system::error_code& error, std::size_t bytes) {
            result.received.append(chunk.data(), bytes);
            if (error || (until && until(result.received))) return context.stop();
            read_more();
        };
        if (plain) {
            stream.next_layer().async_read_some(asio::buffer(chunk), on_read);
        } else {
            stream.async_read_some(asio::buffer(chunk), on_read);
        }
    };
    auto send = [&] {
        auto on_written = [&](const boost::system::error_code& error, std::size_t) {
            if (error) return context.stop();
            read_more();
        };
        if (plain) {
            asio::async_write(stream.next_layer(), asio::buffer(request), on_written);
        } else {
            asio::async_write(stream, asio::buffer(request), on_written);
        }
    };
    stream.next_layer().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                      [&](const boost::system::error_code& error) {
                                          if (error) return;
                                          if (plain) return send();
                                          stream.async_handshake(
                                              ssl::stream_base::client,
                                              [&](const boost::system::error_code& failed) {
                                                  if (failed) return;
                                                  result.handshake_done = true;
                                                  send();
                                              });
                                      });
    context.run_for(std::chrono::seconds(10));
    return result;
}

}  // namespace tavro::test
