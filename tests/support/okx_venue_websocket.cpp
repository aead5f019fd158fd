#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "support/okx_venue_authentication.hpp"
#include "support/okx_venue_session.hpp"

namespace tavro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Json = nlohmann::ordered_json;

namespace {

const std::string public_path = "/ws/v5/public";
const std::string private_path = "/ws/v5/private";

std::string text_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

void OkxVenueSession::on_upgrade() {
    const std::string target(request.target());
    if (target != public_path && target != private_path) {
        refuse_upgrade(http::status::not_found);
        return;
    }
    bool refuse = false;
    {
        std::lock_guard lock(state.mutex);
        refuse = state.refuse_upgrades;
    }
    if (refuse) {
        refuse_upgrade(http::status::forbidden);
        return;
    }
    upgrade_path = target;
    stream.async_accept(request, [self = shared_from_this()](const beast::error_code& error) {
        self->on_accept(error);
    });
}

void OkxVenueSession::refuse_upgrade(http::status status) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(stream.next_layer(), *response,
                      [self = shared_from_this(), response](const beast::error_code&, std::size_t) {
                          self->end_tcp();
                      });
}

void OkxVenueSession::on_accept(const beast::error_code& error) {
    if (error) return;
    {
        std::lock_guard lock(state.mutex);
        number = state.next_connection++;
        char text[9];
        std::snprintf(text, sizeof text, "%08zx", 0x5a000000 + number);
        connection_id = text;
        state.live.push_back(shared_from_this());
        ++state.opened[upgrade_path];
        state.changed.notify_all();
    }
    read_frame();
}

void OkxVenueSession::read_frame() {
    stream.async_read(buffer, [self = shared_from_this()](const beast::error_code& error,
                                                          std::size_t) { self->on_frame(error); });
}

void OkxVenueSession::on_frame(const beast::error_code& error) {
    if (error) {
        on_end();
        return;
    }
    OkxFrame frame{upgrade_path, number, beast::buffers_to_string(buffer.data())};
    buffer.consume(buffer.size());
    {
        std::lock_guard lock(state.mutex);
        state.frames.push_back(frame);
        state.changed.notify_all();
    }
    handle_frame(frame);
    read_frame();
}

void OkxVenueSession::on_end() {
    std::lock_guard lock(state.mutex);
    auto& subscribed = state.subscriptions[upgrade_path];
    std::erase_if(subscribed,
                  [&](const OkxSubscription& entry) { return entry.connection == number; });
    std::erase(state.live, shared_from_this());
    ++state.ended[upgrade_path];
    state.changed.notify_all();
}

void OkxVenueSession::handle_frame(const OkxFrame& frame) {
    OkxVenue::FrameScript script;
    bool suppress = false;
    {
        std::lock_guard lock(state.mutex);
        script = state.frame_script;
        suppress = state.suppress_replies;
    }
    if (script) {
        try {
            if (const auto scripted = script(frame)) {
                if (!scripted->empty()) reply(*scripted);
                return;
            }
        } catch (const std::exception& error) {
            std::cerr << "okx venue: frame script failed: " << error.what() << std::endl;
            return;
        }
    }
    if (!suppress) handle_automatically(frame.text);
}

void OkxVenueSession::handle_automatically(const std::string& text) {
    if (text == "ping") {
        reply("pong");
        return;
    }
    const Json frame = Json::parse(text, nullptr, false);
    const std::string op = frame.is_object() ? text_member(frame, "op") : "";
    if (op.empty()) {
        reply(event_error("60012", "Invalid request: " + text));
    } else if (op == "login") {
        handle_login(frame);
    } else if (op == "subscribe" || op == "unsubscribe") {
        handle_subscription(op, frame, text);
    }
}

void OkxVenueSession::handle_login(const Json& frame) {
    const auto args = frame.find("args");
    bool valid = false;
    if (args != frame.end() && args->is_array() && args->size() == 1 && args->front().is_object()) {
        const Json& login = args->front();
        bool fresh = false;
        {
            std::lock_guard lock(state.mutex);
            fresh = state.fresh_timestamps;
        }
        valid = valid_login(text_member(login, "apiKey"), text_member(login, "passphrase"),
                            text_member(login, "timestamp"), text_member(login, "sign"),
                            state.credentials, fresh);
    }
    OkxVenue::LoginMode mode;
    {
        std::lock_guard lock(state.mutex);
        mode = state.login_mode;
        if (valid && mode != OkxVenue::LoginMode::refuse) {
            logged_in = true;
            ++state.logins;
            state.changed.notify_all();
        }
    }
    if (mode == OkxVenue::LoginMode::ignore) return;
    if (valid && mode == OkxVenue::LoginMode::check) {
        reply(
            Json{{"event", "login"}, {"code", "0"}, {"msg", ""}, {"connId", connection_id}}.dump());
    } else {
        reply(event_error("60009", "Login failed."));
    }
}

void OkxVenueSession::handle_subscription(const std::string& op, const Json& frame,
                                          const std::string& frame_text) {
    const auto args = frame.find("args");
    if (args == frame.end() || !args->is_array() || args->empty()) {
        reply(event_error("60012", "Invalid request: " + frame_text));
        return;
    }
    for (const Json& arg : *args) {
        if (!arg.is_object() || text_member(arg, "channel").empty()) {
            reply(event_error("60012", "Invalid request: " + frame_text));
            continue;
        }
        if (upgrade_path == private_path && !logged_in) {
            reply(event_error("60011", "Please log in"));
            continue;
        }
        {
            std::lock_guard lock(state.mutex);
            auto& subscribed = state.subscriptions[upgrade_path];
            const std::string channel = text_member(arg, "channel");
            const std::string inst_id = text_member(arg, "instId");
            std::erase_if(subscribed, [&](const OkxSubscription& entry) {
                return entry.connection == number && entry.channel == channel &&
                       entry.inst_id == inst_id;
            });
            if (op == "subscribe") subscribed.push_back({number, channel, inst_id, arg.dump()});
        }
        reply(Json{{"event", op}, {"arg", arg}, {"connId", connection_id}}.dump());
    }
}

std::string OkxVenueSession::event_error(const std::string& code,
                                         const std::string& message) const {
    return Json{{"event", "error"}, {"code", code}, {"msg", message}, {"connId", connection_id}}
        .dump();
}

void OkxVenueSession::reply(const std::string& text) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(state.mutex);
        delay = state.reply_delay;
    }
    if (delay.count() <= 0) {
        send(text);
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), delay);
    timer->async_wait([self = shared_from_this(), timer, text](const beast::error_code& error) {
        if (!error) self->send(text);
    });
}

void OkxVenueSession::send(const std::string& text) {
    asio::post(stream.get_executor(), [self = shared_from_this(), text] {
        self->writes.push_back(text);
        self->write_next();
    });
}

void OkxVenueSession::write_next() {
    if (writes.empty() || writing) return;
    writing = true;
    stream.text(true);
    stream.async_write(asio::buffer(writes.front()),
                       [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                           self->writing = false;
                           if (error) return;
                           self->writes.pop_front();
                           self->write_next();
                       });
}

}  // namespace tavro::test
