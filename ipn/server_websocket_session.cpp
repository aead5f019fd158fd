#include "ipn/server_websocket_session.hpp"

#include <openssl/err.h>
#include <openssl/sslerr.h>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "foundation/utf8.hpp"
#include "foundation/version.hpp"
#include "ipn/event.hpp"
#include "ipn/events_connection.hpp"
#include "ipn/message_bus.hpp"
#include "ipn/server_fanout.hpp"
#include "ipn/server_http.hpp"
#include "ipn/server_stream.hpp"

namespace tavro::ipn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// A read buffer that grew past this for one large message is given back afterwards.
constexpr std::size_t KEPT_READ_BUFFER = 64 * 1024;

// Runs one step of a received message's handling; what it throws is printed and ends that step
// only.
template <typename Step>
void guarded(Step&& step) {
    try {
        step();
    } catch (tavro::exception& e) {
        e.stacktrace.push_back("tavro::ipn::ServerWebSocketSession::on_read()");
        console::exception(e, "");
    } catch (const std::exception& e) {
        console::exception(e, "");
    }
}

// What made the WebSocket layer fail the connection of a client that broke the protocol, empty
// for any other end. The layer sends its close frame and then reports the error of the TLS
// shutdown that follows (a client that answers the close frame sends data after the server's
// close notify), which hides the cause. A text message under way is what it refuses with 1007,
// but for the rare frame that breaks the protocol inside a fragmented text message.
template <typename Stream>
std::string protocol_failure(const Stream& stream, const error_code& error) {
    const bool after_close_notify = error.category() == asio::error::get_ssl_category() &&
                                    ERR_GET_REASON(static_cast<unsigned long>(error.value())) ==
                                        SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY;
    const bool text_under_way = stream.got_text() && !stream.is_message_done();
    if (error == websocket::error::bad_frame_payload || (after_close_notify && text_under_way)) {
        return "sent a text frame that is not valid UTF-8; the connection is closed with code "
               "1007";
    }
    if (after_close_notify) return "broke the WebSocket protocol; the connection is closed";
    return "";
}

}  // namespace

struct ServerWebSocketSession::Transport {
    explicit Transport(TlsStream&& tls)
        : stream(std::move(tls)), message_deadline(stream.get_executor()) {}

    websocket::stream<TlsStream> stream;
    // One received message at a time.
    beast::flat_buffer buffer;
    // Runs from the first part of a message to its last.
    asio::steady_timer message_deadline;
};

void start_websocket_session(Server& server, TlsStream&& stream, HttpRequest&& request) {
    auto transport = std::make_unique<ServerWebSocketSession::Transport>(std::move(stream));
    std::make_shared<ServerWebSocketSession>(&server, std::move(transport))
        ->do_accept(std::move(request));
}

ServerWebSocketSession::ServerWebSocketSession(Server* server, std::unique_ptr<Transport> transport)
    : session_id(uid::generate()),
      authenticated(server->users.empty()),
      server(server),
      transport(std::move(transport)) {
    ++server->websocket_sessions;
}

ServerWebSocketSession::~ServerWebSocketSession() {
    server->session_leave(this);
    --server->websocket_sessions;
}

void ServerWebSocketSession::do_accept(HttpRequest&& request) {
    auto& stream = transport->stream;
    // Handshake 30 s, idle 300 s, a ping after 150 s of silence.
    stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The size of a message is bounded in `on_read` as its parts arrive, which names the client
    // in the log; the WebSocket's own bound would end the connection without a word.
    stream.read_message_max(0);
    stream.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server,
                     "Tavro IPN Server version " + tavro::version::as_string());
    }));
    stream.async_accept(
        static_cast<const HttpRequest::message_type&>(request),
        beast::bind_front_handler(&ServerWebSocketSession::on_accept, shared_from_this()));
}

void ServerWebSocketSession::on_accept(const error_code& error) {
    if (error) return;
    // From here on broadcasts reach the client; the greeting follows those already made.
    server->session_join(this);
    send_greeting();
    do_read();
}

// Queued as one piece, so that no broadcast of another thread comes between its frames.
void ServerWebSocketSession::send_greeting() {
    const InstanceConfiguration& configuration = *server->configuration;
    const std::string build = tavro::version::as_string();
    auto frame = [](std::string text) {
        return std::make_shared<const std::string>(std::move(text));
    };
    server->fanout->send(
        shared_from_this(),
        {frame(RawEvent(ev::IPN_Handshake::topic,
                        join_items({std::to_string(static_cast<int>(server->application)),
                                    configuration.id, build, "", ""}))
                   .dump()),
         frame(RawEvent(ev::IPN_UnitID::topic, std::to_string(configuration.unit_id)).dump()),
         frame(RawEvent(ev::IPN_DeviceName::topic, configuration.device).dump()),
         frame(RawEvent(ev::IPN_OSName::topic, configuration.os).dump()),
         frame(RawEvent(ev::IPN_Comment::topic, configuration.comment).dump()),
         frame(messaging::ev_ipn_handshake(configuration.id, build, configuration.device,
                                           configuration.os, configuration.comment,
                                           configuration.unit_id)
                   .make_raw_event()
                   ->dump())});
}

void ServerWebSocketSession::do_read() {
    transport->stream.async_read_some(
        transport->buffer, 0,
        beast::bind_front_handler(&ServerWebSocketSession::on_read, shared_from_this()));
}

void ServerWebSocketSession::on_read(const error_code& error, std::size_t) {
    if (error) {
        transport->message_deadline.cancel();
        // A close of the server's own ends the pending read as cancelled.
        const bool normal = error == websocket::error::closed ||
                            (going_away && error == asio::error::operation_aborted);
        std::string reason;
        if (!normal) {
            const std::string failure =
                going_away ? "" : protocol_failure(transport->stream, error);
            if (!failure.empty()) {
                console::warning("IPN Client " + session_id.text + " " + failure, "WARNING");
            }
            reason = failure.empty()
                         ? "Error " + std::to_string(error.value()) + ": " + error.message()
                         : failure;
        }
        guarded([&] { server->client_disconnected(*this, reason); });
        return;
    }
    if (transport->buffer.size() > server->message_size_limit) {
        cut_off("sent a message of more than " + std::to_string(server->message_size_limit) +
                " bytes");
        // The read fails at once and ends the connection as any failed read does.
        return do_read();
    }
    if (!transport->stream.is_message_done()) {
        if (!message_started) {
            message_started = true;
            transport->message_deadline.expires_after(server->message_time_limit);
            transport->message_deadline.async_wait(
                [weak = weak_from_this()](const error_code& failed) {
                    const auto alive = weak.lock();
                    if (!failed && alive) alive->on_message_deadline();
                });
        }
        return do_read();
    }
    if (message_started) {
        message_started = false;
        transport->message_deadline.cancel();
    }
    const std::string text = beast::buffers_to_string(transport->buffer.data());
    transport->buffer.consume(transport->buffer.size());
    if (transport->buffer.capacity() > KEPT_READ_BUFFER) transport->buffer.shrink_to_fit();
    // A frame whose handling fails is reported and dropped; the connection keeps reading, so one
    // bad frame never silences the commands that follow it.
    guarded([&] { handle_message(text); });
    do_read();
}

void ServerWebSocketSession::on_message_deadline() {
    // The message may have ended, and another begun, after this time-out had fired.
    if (!message_started ||
        transport->message_deadline.expiry() > asio::steady_timer::clock_type::now()) {
        return;
    }
    cut_off("did not complete a message within " +
            std::to_string(server->message_time_limit.count()) + " ms");
}

void ServerWebSocketSession::cut_off(const std::string& why) {
    console::warning("IPN Client " + session_id.text + " " + why + "; the connection is closed",
                     "WARNING");
    error_code ignored;
    beast::get_lowest_layer(transport->stream).close(ignored);
}

void ServerWebSocketSession::close_going_away() {
    asio::post(transport->stream.get_executor(), [self = shared_from_this()] {
        // The pending read ends when the client answers; the session then goes as after any
        // close.
        self->going_away = true;
        self->transport->stream.async_close(websocket::close_code::going_away,
                                            [self](const error_code&) {});
    });
}

void ServerWebSocketSession::handle_message(const std::string& text) {
    if (text.empty()) return;
    if (text.front() == '@') {
        // Such a text would be stored, echoed in text frames and cut off every client that
        // checks what it receives.
        if (!is_valid_utf8(text)) {
            console::error("IPN Client " + session_id.text +
                               " sent a command that is not valid UTF-8; it is refused",
                           "ERROR tavro::ipn::ServerWebSocketSession::on_read()");
            return;
        }
        return handle_ipn_frame(text);
    }
    if (text.front() == '#') return handle_bus_frame(text);
}

void ServerWebSocketSession::handle_ipn_frame(const std::string& text) {
    const auto event = std::make_shared<RawEvent>(text);
    if (event->topic == ev::IPN_Ready::topic) {
        server->client_connected(*this);
        return;
    }
    if (event->topic == ev::IPN_Handshake::topic) {
        const ev::IPN_Handshake handshake(event);
        application = handshake.application;
        instance_id = handshake.instance_id;
        version = handshake.version;
        authenticate(handshake.username, handshake.password);
        // Broadcasts from here on follow the new authentication.
        server->session_join(this);
        if (authenticated) send(RawEvent(ev::IPN_Ready::topic, "").dump());
    }
    server->dispatch(this, event);
}

void ServerWebSocketSession::authenticate(const std::string& name, const std::string& password) {
    if (server->application != tavro::application::core) {
        authenticated = true;
        return;
    }
    const std::string client = "IPN Client " + session_id.text;
    const auto skip = [&](const std::string& because) {
        authenticated = true;
        console::log(client + " skipped authentication because " + because);
    };
    switch (static_cast<tavro::application>(application)) {
        case tavro::application::dashboard:
            return skip("he is a dashboard");
        case tavro::application::ninja:
            return skip("he is a ninja");
        case tavro::application::core:
            return skip("he is a core");
        default:
            break;
    }
    if (server->users.empty()) return skip("IPN Endpoint user list is empty");
    const auto user = server->users.find(name);
    if (user != server->users.end() && user->second == password) {
        authenticated = true;
        username = name;
        console::log(client + " authenticated as \"" + name + "\"");
    } else {
        authenticated = false;
        username = "";
        console::log(client + " FAILED authentication as \"" + name + "\"");
    }
}

void ServerWebSocketSession::handle_bus_frame(const std::string& text) {
    const auto event = std::make_shared<messaging::raw_event>(text, session_id.text);
    if (event->topic == messaging::ev_ipn_handshake::TOPIC) {
        const messaging::ev_ipn_handshake handshake(event);
        reported_uid.set_string_value(handshake.instance_id);
        console::log("IPN Client " + session_id.text + " reported version \"" + handshake.version +
                     "\" and identified as instance \"" + handshake.instance_id + "\"");
        send(messaging::ev_ipn_ready(server->configuration->id).make_raw_event()->dump());
        return;
    }
    if (event->topic == 5 || event->topic == 6) return;
    if (authenticated) messaging::evloop::instance().notify(event);
}

void ServerWebSocketSession::send(const std::string& text) {
    send(std::make_shared<const std::string>(text));
}

void ServerWebSocketSession::send(const std::shared_ptr<const std::string>& text) {
    server->fanout->send(shared_from_this(), text);
}

void ServerWebSocketSession::deliver(const std::vector<std::shared_ptr<const std::string>>& frames,
                                     bool reply) {
    bool start = false;
    std::size_t waiting = 0;
    {
        std::lock_guard lock(write_queue_mutex);
        if (write_closed) return;
        // A client that asks again before reading the last reply has the new one counted.
        const bool counted = !reply || reply_bytes > 0;
        for (const auto& frame : frames) {
            write_queue.push_back({frame, counted});
            (counted ? queued_bytes : reply_bytes) += frame->size();
        }
        if (queued_bytes > server->write_queue_limit) {
            waiting = queued_bytes;
            write_closed = true;
            // The frame being written stays until its write ends.
            write_queue.erase(write_queue.begin() + (writing ? 1 : 0), write_queue.end());
            queued_bytes = 0;
            reply_bytes = 0;
        } else if (!writing) {
            writing = true;
            start = true;
        }
    }
    if (waiting > 0) {
        asio::post(transport->stream.get_executor(), [self = shared_from_this(), waiting] {
            self->cut_off("has " + std::to_string(waiting) +
                          " bytes of frames waiting unsent, more than " +
                          std::to_string(self->server->write_queue_limit));
        });
        return;
    }
    // Deferred: the fan-out's thread starts the write once it has handed the frame round.
    if (start) {
        asio::defer(
            transport->stream.get_executor(),
            beast::bind_front_handler(&ServerWebSocketSession::do_write, shared_from_this()));
    }
}

void ServerWebSocketSession::do_write() {
    std::lock_guard lock(write_queue_mutex);
    if (write_closed) write_queue.clear();
    if (write_queue.empty()) {
        writing = false;
        return;
    }
    transport->stream.text(true);
    transport->stream.async_write(
        asio::buffer(*write_queue.front().frame),
        beast::bind_front_handler(&ServerWebSocketSession::on_write, shared_from_this()));
}

void ServerWebSocketSession::on_write(const error_code& error, std::size_t) {
    {
        std::lock_guard lock(write_queue_mutex);
        // A failed write ends the writing of this connection; what waits is let go.
        if (error) write_closed = true;
        if (write_closed) {
            write_queue.clear();
            queued_bytes = 0;
            reply_bytes = 0;
            writing = false;
            return;
        }
        const Queued& written = write_queue.front();
        (written.counted ? queued_bytes : reply_bytes) -= written.frame->size();
        write_queue.pop_front();
    }
    do_write();
}

}  // namespace tavro::ipn
