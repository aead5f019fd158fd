#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "support/okx_venue_state.hpp"

namespace tavro::test {

// One TCP connection of the venue: a TLS handshake, then HTTP requests (REST) until the
// client asks for a WebSocket upgrade, after which it carries WebSocket frames. Every member
// but the OkxVenueConnection operations runs on the venue's thread.
class OkxVenueSession : public OkxVenueConnection,
                        public std::enable_shared_from_this<OkxVenueSession> {
public:
    OkxVenueSession(boost::asio::ip::tcp::socket&& socket, OkxVenue::State& state);

    void start();

    void send(const std::string& text) override;
    void close() override;
    void drop() override;
    const std::string& path() const override { return upgrade_path; }

private:
    using Stream =
        boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

    // REST side.
    void read_request();
    void on_request(const boost::beast::error_code& error);
    void answer_rest(OkxRestRequest request);
    void respond(unsigned status, const std::string& body);
    void end_tcp();

    // WebSocket side.
    void on_upgrade();
    void refuse_upgrade(boost::beast::http::status status);
    void on_accept(const boost::beast::error_code& error);
    void read_frame();
    void on_frame(const boost::beast::error_code& error);
    void handle_frame(const OkxFrame& frame);
    void handle_automatically(const std::string& text);
    void handle_login(const nlohmann::ordered_json& frame);
    void handle_subscription(const std::string& op, const nlohmann::ordered_json& frame,
                             const std::string& frame_text);
    void reply(const std::string& text);
    void write_next();
    void on_end();
    std::string event_error(const std::string& code, const std::string& message) const;

    OkxVenue::State& state;
    Stream stream;
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::string_body> request;
    // Set once, before the connection is listed as live.
    std::string upgrade_path;
    std::size_t number = 0;
    std::string connection_id;
    bool logged_in = false;
    std::deque<std::string> writes;
    bool writing = false;
};

}  // namespace tavro::test
