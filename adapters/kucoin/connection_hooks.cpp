#include <algorithm>
#include <mutex>
#include <string>

#include "adapters/kucoin/channel_answers.hpp"
#include "adapters/kucoin/channel_texts.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/signing.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

const std::string CONNECTED_STATE_CONTEXT = "tavro::adapters::KuCoinServer::set_connected_state()";
const std::string PRIVATE_SUBSCRIPTIONS_CONTEXT =
    "tavro::adapters::KuCoinServer::subscribe_to_private_api_channels()";

}  // namespace

void KuCoinServer::on_public_client_connected(ipn::WebSocketClient*) {
    console::log("Public WebSocket API connection is established");
    // What the book held belongs to the previous connection, possibly of another instrument.
    clear_orderbook();
    public_connection.opened(now());
    public_connection.frame_received(now());
    // After an instrument change the core has stored the new one under "ticker".
    const std::shared_ptr<Instrument> selected = select_instrument_from_registry();
    if (selected) {
        tick_size.set(selected->tick_size);
        lot_size.set(selected->lot_size);
        contract_size.set(AssetAmount(selected->contract_value));
        subscribe_to_public_api_channels();
        follow_instrument_streams(selected->ticker);
    }
    public_connected = true;
    public_ready = true;
    set_connected_state();
}

void KuCoinServer::on_private_client_connected(ipn::WebSocketClient*) {
    console::log("Private WebSocket API connection is established");
    log_in(private_connection, true);
}

void KuCoinServer::on_trading_client_connected(ipn::WebSocketClient*) {
    console::log("Trading WebSocket API connection is established");
    log_in(trading_connection, false);
}

// The login's answer (or the trading welcome) is awaited from now on.
void KuCoinServer::log_in(VenueConnection& connection, bool private_connection) {
    const time_point opened_at = now();
    connection.frame_received(opened_at);
    connection.opened(opened_at);
    connection.client.send(
        kucoin::login_frame(read_api_credentials(*registry), kucoin::timestamp_text(now()),
                            private_connection ? kucoin::LoginConnection::private_push
                                               : kucoin::LoginConnection::trading));
}

void KuCoinServer::on_public_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    // Nothing may be read from a book that no longer follows the venue.
    clear_orderbook();
    connection_ended(public_connection, public_connected, public_ready, "Public", reason);
}

void KuCoinServer::on_private_client_disconnected(ipn::WebSocketClient*,
                                                  const std::string& reason) {
    {
        std::lock_guard lock(private_streams_mutex);
        private_streams_open = false;
        awaited_subscriptions.clear();
        subscriptions_due = time_point::max();
    }
    connection_ended(private_connection, private_connected, private_ready, "Private", reason);
}

void KuCoinServer::on_trading_client_disconnected(ipn::WebSocketClient*,
                                                  const std::string& reason) {
    connection_ended(trading_connection, trading_connected, trading_ready, "Trading", reason);
}

void KuCoinServer::connection_ended(VenueConnection& connection, std::atomic<bool>& up,
                                    std::atomic<bool>& ready, const char* name,
                                    const std::string& reason) {
    connection.closed(now());
    ready = false;
    up = false;
    console::log(std::string(name) + " WebSocket API connection is closed with reason: " + reason);
    set_connected_state();
}

void KuCoinServer::set_connected_state() {
    bool up = false;
    {
        std::lock_guard lock(connection_state_mutex);
        up = public_connected && private_connected && trading_connected;
        // The sizes go out before the rise, whichever connection came up last.
        if (up) copy_instrument_sizes();
        connected.set(up);
    }
    if (!up) return;
    schedule_funding_fetch(std::chrono::seconds(5));
    schedule_fee_rates_fetch(std::chrono::nanoseconds::zero());
    schedule_account_overview_fetch(std::chrono::nanoseconds::zero());
    schedule_balance_fetch(std::chrono::nanoseconds::zero());
    post_reported(POSITION_POLL, &KuCoinServer::fetch_position);
    // The orders poll reads nothing unless the adapter is operative as the connections come up;
    // the rise to operative has them read on the order-check thread.
    if (operative.get()) post_reported(ORDERS_POLL, &KuCoinServer::fetch_orders);
    post_reported(LEVERAGE_POLL, &KuCoinServer::fetch_leverage);
}

void KuCoinServer::post_reported(const std::string& name, void (KuCoinServer::*poll)()) {
    post_poll(name, CONNECTED_STATE_CONTEXT, [this, poll] { run_reported(poll); });
}

void KuCoinServer::run_reported(void (KuCoinServer::*poll)()) {
    try {
        (this->*poll)();
    } catch (const tavro::exception& e) {
        console::exception(e, "");
        notify_journal_error(e.what());
    } catch (const std::exception& e) {
        console::exception(e, "tavro::adapters::KuCoinServer::run_reported()");
        notify_journal_error(e.what());
    }
}

void KuCoinServer::subscribe_to_public_api_channels() {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected || public_client.state != ipn::WebSocketClient::CONNECTED) return;
    for (const std::string& frame : kucoin::public_subscriptions(
             selected->ticker, registry_text(*registry, "channel", DEFAULT_CHANNEL))) {
        public_client.send(frame);
    }
}

void KuCoinServer::subscribe_to_private_api_channels() {
    const std::shared_ptr<Instrument> selected = instrument.load();
    {
        std::lock_guard lock(private_streams_mutex);
        private_streams_open = true;
        if (selected) add_followed_ticker(selected->ticker);
        for (const auto& subscription : kucoin::private_subscriptions(followed_tickers)) {
            send_awaited(subscription);
        }
    }
    post_poll(FEE_RATES_POLL, PRIVATE_SUBSCRIPTIONS_CONTEXT,
              [this] { run_reported(&KuCoinServer::fetch_fee_rates); });
}

void KuCoinServer::follow_instrument_streams(const std::string& ticker) {
    std::lock_guard lock(private_streams_mutex);
    if (!add_followed_ticker(ticker) || !private_streams_open) return;
    for (const auto& subscription : kucoin::instrument_subscriptions(ticker)) {
        send_awaited(subscription);
    }
}

void KuCoinServer::send_awaited(const kucoin::Subscription& subscription) {
    if (awaited_subscriptions.empty()) subscriptions_due = now() + LOGIN_TIMEOUT;
    awaited_subscriptions.insert(subscription.id);
    private_client.send(subscription.frame);
}

// The order records of this login flow only once the venue has taken their subscriptions: the
// orders the registry holds are asked about from then on, and only then may orders be placed.
void KuCoinServer::answer_private_subscription(const kucoin::PushFrame& answer) {
    const std::string id = answer.subscription_id.value_or("");
    if (!answer.subscribed) {
        const std::string line =
            "Private WebSocket API subscription <" + id + "> refused with reason: " + answer.reason;
        console::log(line);
        notify_journal_error(line);
        // Logged in and subscribed again once the spacing allows: the connection carries no
        // order records it has not subscribed.
        private_client.disconnect("Subscription refused: " + answer.reason);
        return;
    }
    {
        std::lock_guard lock(private_streams_mutex);
        if (awaited_subscriptions.erase(id) == 0 || !awaited_subscriptions.empty()) return;
        subscriptions_due = time_point::max();
    }
    // A later instrument's subscriptions held only `operative`, which the running step sets.
    if (private_ready) return;
    private_connection.logged_in();
    reconcile_orders_after_login(ReconciledConnection::order_stream);
    private_connected = true;
    private_ready = true;
    set_connected_state();
}

bool KuCoinServer::private_subscriptions_answered() {
    std::lock_guard lock(private_streams_mutex);
    return awaited_subscriptions.empty();
}

void KuCoinServer::enforce_subscription_answers(time_point moment) {
    {
        std::lock_guard lock(private_streams_mutex);
        if (awaited_subscriptions.empty() || moment < subscriptions_due) return;
        subscriptions_due = time_point::max();
    }
    if (private_client.state != ipn::WebSocketClient::CONNECTED) return;
    const std::string line = "Private WebSocket API subscriptions not answered within " +
                             std::to_string(LOGIN_TIMEOUT.count()) + " s";
    console::log(line);
    notify_journal_error(line);
    private_client.disconnect("Subscriptions not answered");
}

bool KuCoinServer::add_followed_ticker(const std::string& ticker) {
    if (std::find(followed_tickers.begin(), followed_tickers.end(), ticker) !=
        followed_tickers.end()) {
        return false;
    }
    followed_tickers.push_back(ticker);
    return true;
}

std::shared_ptr<Instrument> KuCoinServer::select_instrument_from_registry() {
    std::shared_ptr<Instrument> selected =
        get_instrument(registry_text(*registry, "ticker", DEFAULT_TICKER));
    instrument.store(selected);
    return selected;
}

}  // namespace tavro::adapters
