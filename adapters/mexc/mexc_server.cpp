#include "adapters/mexc/mexc_server.hpp"

#include <utility>

#include "adapters/mexc/channel_texts.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

const std::string MexcServer::REST_API_HOST = "contract.mexc.com";
const std::string MexcServer::WEBSOCKET_API_HOST = "contract.mexc.com/edge";
// Instruments are named by id, the symbol and its kind.
const std::string MexcServer::DEFAULT_TICKER = "ETH_USDT:linear";
const std::string MexcServer::DEFAULT_CHANNEL = "books5";
const std::string MexcServer::CHANNEL_ONLY = "books5";

MexcServer::MexcServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                       std::shared_ptr<InstanceConfiguration> configuration,
                       const std::string& certificate_chain_file,
                       const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file),
      rest_api_host(REST_API_HOST),
      websocket_api_host(WEBSOCKET_API_HOST),
      rest(REST_API_HOST),
      connection(
          {std::string(mexc::PING_FRAME), PING_INTERVAL, SOURCE_RECONNECT_TIMEOUT, LOGIN_TIMEOUT},
          now()) {
    default_ticker = DEFAULT_TICKER;
    default_channel = DEFAULT_CHANNEL;
    exchange.set(Exchange::mexc);
    // Every order is refused: a cancellation goes to the venue, which answers it, at once.
    venue_places_orders = false;

    apply_address_override(*this->registry, "EG_rest_api", rest_api_host);
    apply_address_override(*this->registry, "EG_websocket_private_api", websocket_api_host);
    rest.host = rest_api_host;
    // A credential that is no text stops the start, rather than every request later.
    read_api_credentials(*this->registry);

    wss_client.set_server_address("wss://" + websocket_api_host);
    wss_client.on_connected = [this](ipn::WebSocketClient* client) {
        on_wss_client_connected(client);
    };
    wss_client.on_message = [this](ipn::WebSocketClient* client, const std::string& text) {
        on_wss_client_message(client, text);
    };
    wss_client.on_disconnected = [this](ipn::WebSocketClient* client, const std::string& reason) {
        on_wss_client_disconnected(client, reason);
    };
}

void MexcServer::move_order_proc(const std::string&, const AssetAmount&, const std::string&) {}

// A task left unanswered would run for ever.
void MexcServer::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    report_blockchain_swap_task_failed(task, NOT_SUPPORTED);
}

void MexcServer::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    report_blockchain_mint_task_failed(task, NOT_SUPPORTED);
}

void MexcServer::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    report_blockchain_remove_task_failed(task, NOT_SUPPORTED);
}

bool MexcServer::set_instrument_proc(const std::shared_ptr<Instrument>&) {
    connection.reopen("Adapter is changing the instrument", [this] { return now(); });
    return true;
}

bool MexcServer::set_orderbook_channel_proc(const std::string&, const std::string&) {
    return false;
}

bool MexcServer::set_leverage_proc(const double&) { return false; }

bool MexcServer::place_order_proc(const OrderType&, const InternalOrderID&, const OrderSide&,
                                  ContractQuantity, AssetAmount, const bool&, std::string& error) {
    error = ORDERS_NOT_SUPPORTED;
    return false;
}

// No order of this venue's is ever placed, so no cancellation can succeed; each is answered.
void MexcServer::cancel_order_proc(const ExternalOrderID&, const uid& request) {
    notify_order_cancellation_request_rejected(request, ORDERS_NOT_SUPPORTED);
}

void MexcServer::cancel_order_proc(const InternalOrderID&, const uid& request) {
    notify_order_cancellation_request_rejected(request, ORDERS_NOT_SUPPORTED);
}

void MexcServer::cancel_all_orders_proc() {
    console::log(std::string("Cancel all orders: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

void MexcServer::close_all_positions_proc(const uid&) {
    console::log(std::string("Close all positions: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

std::map<std::string, std::string> MexcServer::get_orderbook_channels() {
    return {{CHANNEL_ONLY, "Snapshot 5L x 200ms"}};
}

void MexcServer::request_funding_history_proc(const uid&, const time_point&, const time_point&) {}

void MexcServer::on_adapter_client_connected() {}

void MexcServer::on_adapter_client_disconnected() {}

}  // namespace tavro::adapters
