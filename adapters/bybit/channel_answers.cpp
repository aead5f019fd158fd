#include <string>

#include "adapters/bybit/auth_answers.hpp"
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
        const bybit::ChannelAnswer answer = bybit::read_private_answer(text);
        if (answer.op == "pong") return;
        if (answer.op != "auth") {
            console::log("[PRIVATE]>>" + text);
            return;
        }
        private_connection.login_answered();
        if (answer.accepted) {
            console::log("Private channel authentication is succeed");
            private_connection.logged_in();
            private_ready = true;
            update_operative_state();
            subscribe_to_private_topics();
            return;
        }
        console::log("Private channel authentication is failed with reason <" + answer.reason +
                     ">");
        notify_journal_error("Private channel authentication is failed with " +
                             journal::decorate_entity("Reason", answer.reason));
        private_api_client.disconnect("Authentication failed");
        private_ready = false;
        update_operative_state();
    } catch (const std::exception&) {
        console::exception(frame_error(text, PRIVATE_CONTEXT), "");
    }
}

void BybitServer::subscribe_to_private_topics() {
    private_api_client.send(std::string(bybit::PRIVATE_TOPICS_FRAME));
}

void BybitServer::on_trade_api_client_message(ipn::WebSocketClient*, const std::string& text) {
    try {
        const bybit::ChannelAnswer answer = bybit::read_trade_answer(text);
        console::log("[TRADE]>>" + text);
        if (answer.op == "pong") return;
        if (answer.op != "auth") {
            console::log("[TRADE]>>" + text);
            return;
        }
        trade_connection.login_answered();
        if (answer.accepted) {
            console::log("Trade channel authentication is succeed");
            trade_connection.logged_in();
            trade_ready = true;
            update_operative_state();
            return;
        }
        console::log("Trade channel authentication is failed with reason \"" + answer.reason +
                     "\"");
        notify_journal_error("Trade channel authentication is failed with " +
                             journal::decorate_entity("Reason", answer.reason));
        // Reopened once, after the pause; the running step keeps to it.
        trade_connection.hold_reopening_until(now() + SOURCE_RECONNECT_TIMEOUT);
        trade_api_client.disconnect("");
        trade_ready = false;
        update_operative_state();
    } catch (const std::exception&) {
        const tavro::exception error = frame_error(text, TRADE_CONTEXT);
        notify_journal_error(std::string("API packet error: ") + error.what());
        console::exception(error, "");
    }
}

}  // namespace tavro::adapters
