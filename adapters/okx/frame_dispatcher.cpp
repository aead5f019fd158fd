#include <optional>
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

// The members of the top-level object that decide a frame's kind.
enum Member : unsigned { EVENT = 1, CODE = 2, ID = 4, DATA = 8, ARG = 16 };

// Which deciding members the top-level object holds, from the keys the frame's structure check
// met, so that no walk of the parser steps over the members' values; a top-level value that the
// parser does not take for an object holds none. A member is present under its key as written,
// escapes and all, as a lookup finds it.
class TopLevel {
public:
    explicit TopLevel(okx::Frame& parsed) : frame(parsed) {
        simdjson::ondemand::object object;
        if (frame.document.get_object().get(object) == simdjson::SUCCESS) {
            for (const std::string_view key : frame.top_level_keys()) {
                if (key == "event") members |= EVENT;
                if (key == "code") members |= CODE;
                if (key == "id") members |= ID;
                if (key == "data") members |= DATA;
                if (key == "arg") members |= ARG;
            }
        }
        // The handlers read the frame from its start.
        frame.document.rewind();
    }

    bool has(unsigned wanted) const { return (members & wanted) == wanted; }

    // The member's text; nothing when it is absent or holds no text.
    std::optional<std::string_view> text(std::string_view key) {
        std::string_view text;
        if (frame.document.find_field_unordered(key).get_string().get(text)) return std::nullopt;
        return text;
    }

private:
    okx::Frame& frame;
    unsigned members = 0;
};

// A frame that is no event, no reply and no push: the operator sees it, the connection stays.
void report_unclassified(std::string_view text) {
    console::error(
        tavro::error("There is no field \"arg\" in packet\r" + std::string(text), CONTEXT),
        "ERROR");
}

std::string joined(std::string_view first, std::string_view second) {
    std::string text(first);
    text += ':';
    text += second;
    return text;
}

}  // namespace

void OkxServer::wss_message(const std::string& text, const bool& is_public) {
    (is_public ? public_connection : private_connection).frame_received(coarse_now());
    if (text == "pong") return;
    if (handle_exact_books5(text)) return;

    // A text that is no JSON value, or not a well-formed one, tells nothing of what it was meant
    // to be, so nothing of it is read.
    okx::Frame frame(text);
    if (frame.error != simdjson::SUCCESS) return report_unclassified(text);

    TopLevel top(frame);
    if (top.has(EVENT)) return handle_event(frame, is_public);
    // A reply whose "op" is missing or holds no text names no operation: it falls through, as
    // one of an unknown operation does.
    if (top.has(CODE | ID | DATA)) {
        const std::optional<std::string_view> op = top.text("op");
        if (op == "order") return handle_order_reply(frame);
        if (op == "amend-order") return handle_amend_order_reply(frame);
    }
    if (top.has(ID | DATA)) {
        if (top.text("op") == "cancel-order") return handle_cancel_order_reply(frame);
    }
    if (!top.has(ARG)) return report_unclassified(text);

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
        // The login counts once the venue has answered the orders subscription too.
        const std::string channel = registry->get_string("channel", DEFAULT_CHANNEL);
        subscribe_to_private_channels(instrument.load(), channel);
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
        } else if (channel == "positions" || channel == "orders") {
            const std::string_view type = arg["instType"].get_string();
            console::log("Subscribed to private channel <" + joined(channel, type) + ">");
            if (channel == "orders") complete_private_login();
        } else {
            console::error("UNEXPECTED BEHAVIOR: Subscribed to private channel <" +
                               std::string(channel) + ">\r" + std::string(frame.text()),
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
                               " channel: " + std::string(frame.text());
    console::error(report, "UNEXPECTED BEHAVIOR");
    notify_journal_warning(report);
}

}  // namespace tavro::adapters
