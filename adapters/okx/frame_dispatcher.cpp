#include <string>
#include <string_view>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

constexpr const char* CONTEXT = "tavro::connectors::okx::on_message()";

// Looks members of the top-level object up. A member is present when its lookup succeeds; any
// other outcome counts as absence, and after a lookup that met malformed text (or a top-level
// value that is no object) every member counts as absent, since the parser may not go on.
class TopLevel {
public:
    explicit TopLevel(okx::Frame& parsed) : frame(parsed) {}

    bool has(std::string_view key) {
        if (broken) return false;
        const simdjson::error_code error = frame.document.find_field_unordered(key).error();
        if (error == simdjson::SUCCESS) return true;
        broken = error != simdjson::NO_SUCH_FIELD;
        return false;
    }

private:
    okx::Frame& frame;
    bool broken = false;
};

std::string text_of(const okx::Frame& frame) {
    return std::string(frame.copy.data(), frame.copy.size());
}

std::string joined(std::string_view first, std::string_view second) {
    std::string text(first);
    text += ':';
    text += second;
    return text;
}

}  // namespace

void OkxServer::wss_message(const std::string& text, const bool& is_public) {
    (is_public ? public_connection : private_connection).frame_received(now());
    if (text == "pong") return;

    okx::Frame frame(text);
    frame.document = frame.parser.iterate(frame.copy);

    TopLevel top(frame);
    if (top.has("event")) return handle_event(frame, is_public);
    if (top.has("code") && top.has("id") && top.has("data")) {
        const std::string_view op = frame.document["op"].get_string();
        if (op == "order") return handle_order_reply(frame);
        if (op == "amend-order") return handle_amend_order_reply(frame);
    }
    if (top.has("id") && top.has("data")) {
        const std::string_view op = frame.document["op"].get_string();
        if (op == "cancel-order") return handle_cancel_order_reply(frame);
    }
    if (!top.has("arg")) {
        console::error(tavro::error("There is no field \"arg\" in packet\r" + text, CONTEXT),
                       "ERROR");
        return;
    }

    simdjson::ondemand::object arg = frame.document["arg"].get_object();
    const std::string_view channel = arg["channel"].get_string();
    auto data = frame.document.find_field_unordered("data");
    if (data.error()) {
        console::error(tavro::error("There is no field \"data\" in packet\r" + text, CONTEXT),
                       "ERROR");
        return;
    }
    frame.data = data.get_array();

    if (channel == "books5") return handle_books5(frame);
    if (channel == "bbo-tbt") return handle_bbo_tbt(frame);
    if (channel == "index-tickers") return handle_index_tickers(frame);
    if (channel == "account") return handle_account(frame);
    if (channel == "price-limit") return handle_price_limit(frame);
    if (channel == "tickers") return handle_tickers(frame);
    if (channel == "mark-price") return handle_mark_price(frame);
    if (channel == "positions") return handle_positions(frame);
    if (channel == "orders") return handle_orders(frame);
    if (channel == "funding-rate") return handle_funding_rate(frame);
    if (channel == "trades") return handle_trades(frame);
    console::log(text);
}

void OkxServer::handle_event(okx::Frame& frame, const bool& is_public) {
    const std::string_view event = frame.document["event"].get_string();

    if (event == "login") {
        console::log("Private channel auth completed");
        // The fee poll after the subscription may take a while; the login is answered now.
        private_connection.login_answered();
        const std::string channel = registry->get_string("channel", DEFAULT_CHANNEL);
        subscribe_to_private_channels(instrument.load(), channel);
        private_connection.logged_in();
        update_operative_state();
        return;
    }
    if (event == "subscribe") {
        simdjson::ondemand::object arg = frame.document["arg"].get_object();
        const std::string_view channel = arg["channel"].get_string();
        if (is_public) {
            const std::string_view instrument_id = arg["instId"].get_string();
            console::log("Subscribed to public channel <" + joined(channel, instrument_id) + ">");
        } else if (channel == "account") {
            console::log("Subscribed to private channel <account>");
        } else if (channel == "positions") {
            const std::string_view type = arg["instType"].get_string();
            console::log("Subscribed to private channel <" + joined(channel, type) + ">");
        } else if (channel == "orders") {
            const std::string_view instrument_id = arg["instId"].get_string();
            console::log("Subscribed to private channel <" + joined(channel, instrument_id) + ">");
        } else {
            console::error("UNEXPECTED BEHAVIOR: Subscribed to private channel <" +
                               std::string(channel) + ">\r" + text_of(frame),
                           "UNEXPECTED BEHAVIOR");
        }
        return;
    }
    if (event == "unsubscribe") {
        simdjson::ondemand::object arg = frame.document["arg"].get_object();
        const std::string_view instrument_id = arg["instId"].get_string();
        const std::string_view channel = arg["channel"].get_string();
        console::log("Unsubscribed from public channel <" + joined(channel, instrument_id) + ">");
        return;
    }
    if (event == "channel-conn-count") return;
    if (event == "error") {
        const std::string message(std::string_view(frame.document["msg"].get_string()));
        console::error("Exchange server reporting error: " + message, "ERROR");
        notify_journal_error("Exchange server reporting" +
                             journal::decorate_entity("ERROR", message));
        // Before its login the private connection is good for nothing else: an error then is the
        // venue refusing the login.
        if (!is_public && !private_connection.is_logged_in()) {
            private_connection.refuse_login(message);
        }
        return;
    }
    const std::string report = "Unknown message from exchange server in " +
                               std::string(is_public ? "public" : "private") +
                               " channel: " + text_of(frame);
    console::error(report, "UNEXPECTED BEHAVIOR");
    notify_journal_warning(report);
}

}  // namespace tavro::adapters
