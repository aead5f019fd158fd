#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/ws_requests.hpp"
#include "adapters/venue_settings.hpp"

namespace tavro::adapters {

void OkxServer::on_public_client_connected(ipn::WebSocketClient*) {
    // What the book held belongs to the previous subscription, possibly of another instrument.
    clear_orderbook();
    // Selected before the connection counts as open: the adapter turns operative with it.
    const std::shared_ptr<Instrument> selected = select_instrument_from_registry();
    public_connection.opened(now());
    update_operative_state();
    if (selected) {
        subscribe_to_public_channels(selected, registry->get_string("channel", DEFAULT_CHANNEL));
    }
}

void OkxServer::on_private_client_connected(ipn::WebSocketClient*) {
    select_instrument_from_registry();
    const time_point login_time = now();
    private_connection.opened(login_time);
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(login_time.time_since_epoch()).count();
    const ApiCredentials credentials = read_api_credentials(*registry);
    const std::string sign = get_sign(credentials.secret, seconds, "GET", "/users/self/verify", "");
    private_send_text(okx::login_request(credentials.key, credentials.passphrase, sign, seconds));
}

void OkxServer::on_public_client_message(ipn::WebSocketClient*, const std::string& frame) {
    wss_message(frame, true);
}

void OkxServer::on_private_client_message(ipn::WebSocketClient*, const std::string& frame) {
    wss_message(frame, false);
}

void OkxServer::on_public_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    public_connection.closed(now());
    // Nothing may trade on, or be sent from, a book that no longer follows the venue.
    clear_orderbook();
    update_operative_state();
    notify_journal_message("WebSocket connection to API Public Channel is closed with reason: " +
                           reason);
}

void OkxServer::on_private_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    private_connection.closed(now());
    update_operative_state();
    notify_journal_message("WebSocket connection to API Private Channel is closed with reason: " +
                           reason);
}

// The venue pushes an order's records only to a connection subscribed to them. The login counts,
// and the orders are marked for their checks, from the subscription's answer on: whatever the
// venue does to an order after a check's answer is then pushed here. Orders may have ended, or
// been taken unanswered, while the order stream was down; they are marked before the connection
// counts as logged in, so that no amend or cancel goes out on it before.
void OkxServer::complete_private_login() {
    if (private_connection.is_logged_in()) return;
    // The venue has answered; the marking below may wait for the orders' lock.
    private_connection.login_answered();
    if (private_logged_in_before.exchange(true)) {
        reconcile_orders_after_login(ReconciledConnection::order_requests);
    }
    private_connection.logged_in();
    update_operative_state();
}

void OkxServer::update_operative_state() {
    std::lock_guard lock(operative_state_mutex);
    const bool ready = public_connection.is_open() && private_connection.is_logged_in();
    const std::shared_ptr<Instrument> current = instrument.load();
    // The sizes go out before the rise: a robot sizes its first order by them.
    if (ready && current) {
        tick_size.set(current->tick_size);
        lot_size.set(current->lot_size);
        contract_size.set(AssetAmount(current->contract_value));
    }
    operative.set(ready);
}

std::shared_ptr<Instrument> OkxServer::select_instrument_from_registry() {
    std::shared_ptr<Instrument> selected =
        get_instrument(registry->get_string("ticker", DEFAULT_TICKER));
    instrument.store(selected);
    if (selected) {
        max_leverage.set(static_cast<double>(selected->max_leverage));
        tick_size.set(selected->tick_size);
        lot_size.set(selected->lot_size);
    }
    return selected;
}

void OkxServer::clear_orderbook() {
    std::lock_guard lock(orderbook_mutex);
    orderbook.asks.clear();
    orderbook.bids.clear();
}

}  // namespace tavro::adapters
