#include "support/okx_venue_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <exception>
#include <nlohmann/json.hpp>

#include "support/okx_venue_authentication.hpp"

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

void OkxVenue::State::do_accept() {
    acceptor.async_accept([this](const beast::error_code& error, tcp::socket socket) {
        if (error) return;
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<OkxVenueSession>(std::move(socket), *this)->start();
        do_accept();
    });
}

OkxVenueSession::OkxVenueSession(tcp::socket&& socket, OkxVenue::State& state)
    : state(state), stream(std::move(socket), state.tls) {}

void OkxVenueSession::start() {
    stream.next_layer().async_handshake(
        ssl::stream_base::server, [self = shared_from_this()](const beast::error_code& error) {
            if (!error) self->read_request();
        });
}

void OkxVenueSession::close() {
    asio::post(stream.get_executor(), [self = shared_from_this()] {
        self->stream.async_close(beast::websocket::close_code::normal,
                                 [](const beast::error_code&) {});
    });
}

void OkxVenueSession::drop() {
    asio::post(stream.get_executor(), [self = shared_from_this()] { self->end_tcp(); });
}

void OkxVenueSession::end_tcp() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close(ignored);
}

void OkxVenueSession::read_request() {
    request = {};
    http::async_read(stream.next_layer(), buffer, request,
                     [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                         self->on_request(error);
                     });
}

void OkxVenueSession::on_request(const beast::error_code& error) {
    if (error) return;
    if (beast::websocket::is_upgrade(request)) {
        on_upgrade();
        return;
    }
    OkxRestRequest record;
    record.method = std::string(request.method_string());
    const std::string target(request.target());
    const auto question = target.find('?');
    record.path = target.substr(0, question);
    record.query = question == std::string::npos ? "" : target.substr(question + 1);
    record.body = request.body();
    for (const auto& field : request) {
        record.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    bool fresh = false;
    {
        std::lock_guard lock(state.mutex);
        fresh = state.fresh_timestamps;
    }
    const auto refusal = check_rest_authentication(record, state.credentials, fresh);
    if (refusal) record.refusal_code = refusal->code;
    {
        std::lock_guard lock(state.mutex);
        state.requests.push_back(record);
        state.changed.notify_all();
    }
    if (refusal) {
        respond(401,
                nlohmann::ordered_json{{"msg", refusal->message}, {"code", refusal->code}}.dump());
        return;
    }
    answer_rest(std::move(record));
}

void OkxVenueSession::answer_rest(OkxRestRequest record) {
    OkxRestReply reply;
    try {
        reply = state.choose_reply(record);
    } catch (const std::exception& error) {
        reply = OkxRestReply::raw(500, std::string("okx venue script failed: ") + error.what());
    }
    switch (reply.action) {
        case OkxRestReply::Action::hang: {
            std::lock_guard lock(state.mutex);
            state.hanging.push_back(shared_from_this());
            return;
        }
        case OkxRestReply::Action::drop:
            end_tcp();
            return;
        case OkxRestReply::Action::answer:
            break;
    }
    if (reply.delay.count() <= 0) {
        respond(reply.status, reply.body);
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), reply.delay);
    timer->async_wait([self = shared_from_this(), timer, reply](const beast::error_code& error) {
        if (!error) self->respond(reply.status, reply.body);
    });
}

void OkxVenueSession::respond(unsigned status, const std::string& body) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), request.version());
    response->set(http::field::content_type, "application/json");
    response->keep_alive(request.keep_alive());
    response->body() = body;
    response->prepare_payload();
    http::async_write(
        stream.next_layer(), *response,
        [self = shared_from_this(), response](const beast::error_code& error, std::size_t) {
            if (error) return;
            if (response->keep_alive()) {
                self->read_request();
            } else {
                self->end_tcp();
            }
        });
}

}  // namespace tavro::test
