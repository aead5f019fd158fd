#include <chrono>
#include <cstdint>
#include <string>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/ws_requests.hpp"

namespace tavro::adapters {

namespace {

constexpr std::int32_t CLIENT_IDLE = 1;
constexpr std::int32_t CLIENT_CONNECTED = 3;

constexpr OkxServer::time_point NO_LOGIN_DUE = OkxServer::time_point::max();

}  // namespace

void OkxServer::on_public_client_connected(ipn::WebSocketClient*) {
    public_spacing.succeeded();
    // What the book held belongs to the previous subscription, possibly of another instrument.
    clear_orderbook();
    public_connected = true;
    update_operative_state();
    const std::shared_ptr<Instrument> selected = select_instrument_from_registry();
    if (selected) {
        subscribe_to_public_channels(selected, registry->get_string("channel", DEFAULT_CHANNEL));
    }
}

void OkxServer::on_private_client_connected(ipn::WebSocketClient*) {
    const time_point login_time = now();
    login_due = login_time + LOGIN_TIMEOUT;
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(login_time.time_since_epoch()).count();
    const std::string sign =
        get_sign(registry->get_string("api_secret", ""), seconds, "GET", "/users/self/verify", "");
    private_send_text(okx::login_request(registry->get_string("api_key", ""),
                                         registry->get_string("api_passphrase", ""), sign,
                                         seconds));
    select_instrument_from_registry();
}

void OkxServer::on_public_client_message(ipn::WebSocketClient*, const std::string& frame) {
    wss_message(frame, true);
}

void OkxServer::on_private_client_message(ipn::WebSocketClient*, const std::string& frame) {
    wss_message(frame, false);
}

void OkxServer::on_public_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    public_connected = false;
    // Nothing may trade on, or be sent from, a book that no longer follows the venue.
    clear_orderbook();
    update_operative_state();
    public_spacing.ended(now());
    notify_journal_message("WebSocket connection to API Public Channel is closed with reason: " +
                           reason);
}

void OkxServer::on_private_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    private_logged_in = false;
    login_due = NO_LOGIN_DUE;
    update_operative_state();
    private_spacing.ended(now());
    notify_journal_message("WebSocket connection to API Private Channel is closed with reason: " +
                           reason);
}

void OkxServer::update_operative_state() {
    std::lock_guard lock(operative_state_mutex);
    operative.set(public_connected && private_logged_in);
    if (!operative.get()) return;
    const std::shared_ptr<Instrument> current = instrument.load();
    if (!current) return;
    tick_size.set(current->tick_size);
    lot_size.set(current->lot_size);
    contract_size.set(AssetAmount(current->contract_value));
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

bool OkxServer::may_connect(ipn::WebSocketClient& client, const time_point& at) {
    const bool is_private = &client == &private_api_client;
    if (is_private && client.state == CLIENT_CONNECTED && !private_logged_in &&
        at >= login_due.load()) {
        refuse_login("no answer to the login within " + std::to_string(LOGIN_TIMEOUT.count()) +
                     " s");
    }
    if (client.state != CLIENT_IDLE) return false;
    return (is_private ? private_spacing : public_spacing).try_begin(at);
}

void OkxServer::refuse_login(const std::string& message) {
    login_due = NO_LOGIN_DUE;
    private_api_client.disconnect("Login refused: " + message);
}

void OkxServer::clear_orderbook() {
    std::lock_guard lock(orderbook_mutex);
    orderbook.asks.clear();
    orderbook.bids.clear();
}

}  // namespace tavro::adapters
