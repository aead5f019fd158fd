#include <mutex>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/channel_texts.hpp"
#include "adapters/bybit/signing.hpp"
#include "adapters/venue_settings.hpp"

namespace tavro::adapters {

namespace {

// Opens a private or trade channel: the "auth" frame, whose answer is awaited from now on.
// Without a selected instrument the channel stays open unauthenticated.
void authenticate(BybitServer& server, VenueConnection& connection) {
    if (!server.select_instrument_from_registry()) return;
    const ApiCredentials credentials = read_api_credentials(*server.registry);
    const Server::time_point sent = server.now();
    connection.client.send(
        bybit::auth_frame(credentials.key, credentials.secret, bybit::auth_expiry(sent)));
    connection.opened(sent);
}

}  // namespace

void BybitServer::on_public_api_client_connected(ipn::WebSocketClient*) {
    // What the book held belongs to the previous connection, possibly of another instrument.
    clear_orderbook();
    const std::shared_ptr<Instrument> selected = select_instrument_from_registry();
    if (!selected) return;
    const std::string channel = registry_text(*registry, "channel", DEFAULT_CHANNEL);
    {
        std::lock_guard lock(orderbook_mutex);
        subscribed_book_topic = bybit::book_topic(channel, selected->ticker);
    }
    // The sizes come before readiness: an order placed once the adapter is operative is rounded
    // to them.
    tick_size.set(selected->tick_size);
    lot_size.set(selected->lot_size);
    public_api_client.send(bybit::subscription_frame("subscribe", channel, selected->ticker));
    public_connection.opened(now());
    public_ready = true;
    update_operative_state();
}

void BybitServer::on_private_api_client_connected(ipn::WebSocketClient*) {
    authenticate(*this, private_connection);
}

void BybitServer::on_trade_api_client_connected(ipn::WebSocketClient*) {
    authenticate(*this, trade_connection);
}

void BybitServer::on_public_api_client_disconnected(ipn::WebSocketClient*,
                                                    const std::string& reason) {
    public_connection.closed(now());
    public_ready = false;
    // Nothing may trade on, or be sent from, a book that no longer follows the venue.
    clear_orderbook();
    update_operative_state();
    notify_journal_message("WebSocket connection to API Public Channel is closed with reason: " +
                           reason);
}

void BybitServer::on_private_api_client_disconnected(ipn::WebSocketClient*,
                                                     const std::string& reason) {
    private_connection.closed(now());
    private_subscribing = false;
    private_ready = false;
    update_operative_state();
    notify_journal_message("WebSocket connection to API Private Channel is closed with reason: " +
                           reason);
}

void BybitServer::on_trade_api_client_disconnected(ipn::WebSocketClient*, const std::string&) {
    trade_connection.closed(now());
    trade_ready = false;
    update_operative_state();
}

void BybitServer::update_operative_state() {
    std::lock_guard lock(operative_state_mutex);
    const bool ready = public_ready && private_ready && trade_ready;
    const std::shared_ptr<Instrument> current = instrument.load();
    // The sizes go out before the rise: a robot sizes its first order by them.
    if (ready && current) {
        tick_size.set(current->tick_size);
        lot_size.set(current->lot_size);
    }
    operative.set(ready);
}

std::shared_ptr<Instrument> BybitServer::select_instrument_from_registry() {
    std::shared_ptr<Instrument> selected =
        get_instrument(registry_text(*registry, "ticker", DEFAULT_TICKER));
    instrument.store(selected);
    return selected;
}

void BybitServer::clear_orderbook() {
    std::lock_guard lock(orderbook_mutex);
    orderbook.asks.clear();
    orderbook.bids.clear();
    subscribed_book_topic.clear();
}

}  // namespace tavro::adapters
