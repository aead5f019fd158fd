#include <memory>
#include <mutex>
#include <string>

#include "adapters/mexc/channel_texts.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "adapters/mexc/signing.hpp"
#include "adapters/venue_numbers.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

void MexcServer::on_wss_client_connected(ipn::WebSocketClient*) {
    console::log("WebSocket API connection is established");
    // What the book held belongs to the previous connection, possibly of another instrument.
    clear_orderbook();
    // The keep-alive is due one interval after the opening.
    connection.frame_received(now());
    const std::shared_ptr<Instrument> selected =
        get_instrument(registry_text(*registry, "ticker", DEFAULT_TICKER));
    instrument.store(selected);
    if (selected) {
        tick_size.set(selected->tick_size);
        lot_size.set(selected->lot_size);
        contract_size.set(AssetAmount(selected->contract_value));
        subscribe_to_public_api_channels();
        // The pushes keep what these read current, so the connection outlives their failure.
        read_or_report(&MexcServer::fetch_depth_snapshot);
        price_reads_due = true;
    }
    connected.set(true);
    const ApiCredentials credentials = read_api_credentials(*registry);
    // The venue has the login time-out to answer, counted from the login.
    const time_point sent = now();
    connection.opened(sent);
    wss_client.send(
        mexc::login_frame(credentials.key, credentials.secret, timestamp_milliseconds(sent)));
}

void MexcServer::on_wss_client_disconnected(ipn::WebSocketClient*, const std::string& reason) {
    console::log("WebSocket API connection is closed with reason: " + reason);
    connection.closed(now());
    // Nothing may be computed from, or sent of, a book that no longer follows the venue.
    clear_orderbook();
    connected.set(false);
}

void MexcServer::subscribe_to_public_api_channels() {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (wss_client.state != ipn::WebSocketClient::CONNECTED || !selected) return;
    for (const char* method : mexc::SUBSCRIPTIONS) {
        wss_client.send(mexc::subscription_frame(method, selected->ticker));
    }
}

void MexcServer::clear_orderbook() {
    std::lock_guard lock(orderbook_mutex);
    mexc::empty(depth_book);
}

void MexcServer::read_or_report(void (MexcServer::*read)()) {
    try {
        (this->*read)();
    } catch (const tavro::exception& e) {
        console::exception(e, "tavro::adapters::MexcServer::read_or_report()");
    } catch (const std::exception& e) {
        console::exception(e, "tavro::adapters::MexcServer::read_or_report()");
    }
}

}  // namespace tavro::adapters
