#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/channel_texts.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

constexpr const char* PRIVATE_CONTEXT =
    "tavro::adapters::BybitServer::on_private_api_client_message()";
constexpr const char* TRADE_CONTEXT = "tavro::adapters::BybitServer::on_trade_api_client_message()";

// The error in flight as a tavro::exception with the frame as its original message and
// `context` appended: a handler prints it and keeps its connection.
tavro::exception frame_error(const std::string& frame, const char* context) {
    try {
        throw;
    } catch (tavro::exception& e) {
        e.original_message = frame;
        e.stacktrace.push_back(context);
        return e;
    } catch (const std::exception& e) {
        return tavro::exception(e.what(), frame, context);
    }
}

}  // namespace

void BybitServer::on_private_api_client_message(ipn::WebSocketClient*, const std::string& text) {
    console::log("[PRIVATE]>> " + text);
    try {
        const bybit::PrivateFrame frame = bybit::read_private_frame(text);
        if (frame.op == "pong") return;
        if (frame.op == "auth") {
            answer_private_auth(frame);
            return;
        }
        if (frame.op == "subscribe") {
            answer_private_subscription(frame, text);
            return;
        }
        if (frame.topic != "order") {
            console::log("[PRIVATE]>>" + text);
            return;
        }
        handle_order_records(frame.records);
        if (frame.failure) throw *frame.failure;
    } catch (const std::exception&) {
        console::exception(frame_error(text, PRIVATE_CONTEXT), "");
    }
}

// The login's time-out runs on until the subscription is answered: the channel is ready only
// once the venue sends it the order records.
void BybitServer::answer_private_auth(const bybit::PrivateFrame& frame) {
    if (bybit::private_answer_succeeded(frame)) {
        console::log("Private channel authentication is succeed");
        private_subscribing = true;
        subscribe_to_private_topics();
        return;
    }
    private_connection.login_answered();
    const std::string reason = frame.reason.value_or("");
    console::log("Private channel authentication is failed with reason <" + reason + ">");
    notify_journal_error("Private channel authentication is failed with " +
                         journal::decorate_entity("Reason", reason));
    private_api_client.disconnect("Authentication failed");
    private_ready = false;
    update_operative_state();
}

void BybitServer::subscribe_to_private_topics() {
    private_api_client.send(std::string(bybit::PRIVATE_TOPICS_FRAME));
}

// An order placed before "order" is subscribed would have its records pushed to no one: the
// channel counts as ready only once the venue has acknowledged the subscription. The orders are
// reconciled then too, so that the checks ask the venue once every later record reaches here.
void BybitServer::answer_private_subscription(const bybit::PrivateFrame& frame,
                                              const std::string& text) {
    if (!private_subscribing) {
        console::log("[PRIVATE]>>" + text);
        return;
    }
    const bool subscribed = bybit::private_answer_succeeded(frame);
    private_subscribing = false;
    private_connection.login_answered();
    if (subscribed) {
        console::log("Private channel subscription is succeed");
        complete_login(private_connection, private_logged_in_before,
                       ReconciledConnection::order_stream, private_ready);
        return;
    }
    const std::string reason = frame.reason.value_or("");
    console::log("Private channel subscription is failed with reason <" + reason + ">");
    notify_journal_error("Private channel subscription is failed with " +
                         journal::decorate_entity("Reason", reason));
    // Reopened after the pause a refused login waits, which grows while the refusals go on.
    private_api_client.disconnect("Subscription refused");
}

// After a gap the orders are reconciled before the channel counts as ready, so that no request
// goes out on the new connection, and no answer is awaited on it, before the marking.
void BybitServer::complete_login(VenueConnection& connection, std::atomic<bool>& logged_in_before,
                                 ReconciledConnection carried, std::atomic<bool>& ready) {
    connection.logged_in();
    if (logged_in_before.exchange(true)) reconcile_orders_after_login(carried);
    ready = true;
    update_operative_state();
}

void BybitServer::on_trade_api_client_message(ipn::WebSocketClient*, const std::string& text) {
    try {
        const bybit::TradeReply reply = bybit::read_trade_reply(text);
        console::log("[TRADE]>>" + text);
        const bybit::TradeAnswer answer = bybit::answer_of(reply);
        switch (answer.kind) {
            case bybit::TradeAnswerKind::none:
                return;
            case bybit::TradeAnswerKind::unknown:
                console::log("[TRADE]>>" + text);
                return;
            case bybit::TradeAnswerKind::auth_succeeded:
            case bybit::TradeAnswerKind::auth_failed:
                answer_trade_auth(answer);
                return;
            default:
                answer_order_request(answer);
        }
    } catch (const std::exception&) {
        const tavro::exception error = frame_error(text, TRADE_CONTEXT);
        notify_journal_error(std::string("API packet error: ") + error.what());
        console::exception(error, "");
    }
}

void BybitServer::answer_trade_auth(const bybit::TradeAnswer& answer) {
    trade_connection.login_answered();
    if (answer.kind == bybit::TradeAnswerKind::auth_succeeded) {
        console::log("Trade channel authentication is succeed");
        // The answers to requests sent before the connection dropped are lost with it.
        complete_login(trade_connection, trade_logged_in_before,
                       ReconciledConnection::order_requests, trade_ready);
        return;
    }
    console::log("Trade channel authentication is failed with reason \"" + answer.message + "\"");
    notify_journal_error("Trade channel authentication is failed with " +
                         journal::decorate_entity("Reason", answer.message));
    // Reopened once, after the pause; the running step keeps to it.
    trade_connection.hold_reopening_until(now() + SOURCE_RECONNECT_TIMEOUT);
    trade_api_client.disconnect("");
    trade_ready = false;
    update_operative_state();
}

}  // namespace tavro::adapters
