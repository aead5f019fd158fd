#include <string>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/channel_answers.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

// Takes the welcome's keep-alive period; `name` is "Public" or "Private".
void apply_welcome(VenueConnection& connection, const std::string& name,
                   const kucoin::Welcome& welcome) {
    if (welcome.ping_interval) {
        connection.set_ping_interval(*welcome.ping_interval);
        console::log(name + " WebSocket API Ping Interval is " +
                     std::to_string(welcome.ping_interval->count()) + " seconds");
    }
    if (welcome.session_id) {
        console::log(name + " WebSocket API Session ID is " + *welcome.session_id);
    }
}

}  // namespace

// A frame that cannot be read ends the connection, which the running step opens again.
void KuCoinServer::on_public_client_message(ipn::WebSocketClient*, const std::string& text) {
    try {
        if (apply_market_data(text)) return;
        const kucoin::PushFrame frame = kucoin::read_push_frame(text, false);
        switch (frame.kind) {
            case kucoin::PushKind::welcome:
                apply_welcome(public_connection, "Public", frame.welcome);
                return;
            case kucoin::PushKind::pong:
                return;
            case kucoin::PushKind::subscription:
                // A refused one is shown as any frame the connection does not expect.
                if (frame.subscribed) return;
                [[fallthrough]];
            default:
                console::log("Public: " + text);
        }
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::on_public_client_message()");
    }
}

void KuCoinServer::on_private_client_message(ipn::WebSocketClient*, const std::string& text) {
    try {
        const kucoin::PushFrame frame = kucoin::read_push_frame(text, true);
        switch (frame.kind) {
            case kucoin::PushKind::welcome:
                apply_welcome(private_connection, "Private", frame.welcome);
                return;
            case kucoin::PushKind::login_reply:
                answer_private_login(frame.login_succeeded, frame.reason);
                return;
            case kucoin::PushKind::pong:
                return;
            case kucoin::PushKind::subscription:
                answer_private_subscription(frame);
                return;
            default:
                if (!handle_private_push(text)) console::log("Private: " + text);
        }
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::on_private_client_message()");
    }
}

void KuCoinServer::answer_private_login(bool succeeded, const std::string& reason) {
    private_connection.login_answered();
    if (succeeded) {
        console::log("Private WebSocket API authentication successful");
        // The connection is ready once the venue has answered its subscriptions.
        subscribe_to_private_api_channels();
        return;
    }
    const std::string line = "Private WebSocket API authentication failed with reason: " + reason;
    console::log(line);
    notify_journal_message(line);
    private_connected = false;
    private_ready = false;
    set_connected_state();
    // Reopened once the spacing allows, rather than left open and never ready.
    private_connection.refuse_login(reason);
}

void KuCoinServer::on_trading_client_message(ipn::WebSocketClient*, const std::string& text) {
    try {
        const kucoin::TradingFrame frame = kucoin::read_trading_frame(text);
        switch (frame.kind) {
            case kucoin::TradingKind::welcome:
                if (!frame.ping_interval) return;
                trading_connection.set_ping_interval(*frame.ping_interval);
                console::log("Trading WebSocket API Ping Interval is " +
                             std::to_string(frame.ping_interval->count()) + " seconds");
                trading_connection.logged_in();
                // The answers to requests sent before a gap are lost with the connection: marked
                // so before the connection carries a new one.
                reconcile_orders_after_login(ReconciledConnection::order_requests);
                trading_connected = true;
                trading_ready = true;
                set_connected_state();
                return;
            case kucoin::TradingKind::pong:
                return;
            case kucoin::TradingKind::reply:
                answer_trading_reply(frame.reply);
                return;
            case kucoin::TradingKind::error:
                if (!trading_connection.is_logged_in()) {
                    // The venue refused the connection instead of welcoming it.
                    const std::string line =
                        "Trading WebSocket API authentication failed with reason: " + frame.reason;
                    console::log(line);
                    notify_journal_message(line);
                    trading_connection.refuse_login(frame.reason);
                    return;
                }
                break;
            default:
                break;
        }
        console::log("Trading: " + text);
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::on_trading_client_message()");
    }
}

}  // namespace tavro::adapters
