#include "adapters/kucoin/kucoin_server.hpp"

#include <utility>

#include "adapters/kucoin/channel_texts.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

const std::string KuCoinServer::REST_API_URL = "https://api.kucoin.com";
const std::string KuCoinServer::WEBSOCKET_API_PUBLIC_FUTURES_ENDPOINT = "x-push-futures.kucoin.com";
const std::string KuCoinServer::WEBSOCKET_API_PRIVATE_ENDPOINT = "x-push-uta.kucoin.com";
const std::string KuCoinServer::WEBSOCKET_API_TRADING_ENDPOINT = "wsapi.kucoin.com/v2/private";
const std::string KuCoinServer::DEFAULT_TICKER = "XBTUSDTM:linear";
const std::string KuCoinServer::DEFAULT_CHANNEL = "1";
const std::string KuCoinServer::CHANNEL_1L = "1";
const std::string KuCoinServer::CHANNEL_5L = "5";

namespace {

VenueConnection::Settings connection_settings(std::chrono::nanoseconds login_timeout) {
    return {std::string(kucoin::PING_FRAME), KuCoinServer::PING_INTERVAL,
            Server::SOURCE_RECONNECT_TIMEOUT, login_timeout};
}

std::string websocket_address(const std::string& endpoint) { return "wss://" + endpoint + "/"; }

}  // namespace

KuCoinServer::KuCoinServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                           std::shared_ptr<InstanceConfiguration> configuration,
                           const std::string& certificate_chain_file,
                           const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file),
      public_api_url(websocket_address(WEBSOCKET_API_PUBLIC_FUTURES_ENDPOINT)),
      private_api_url(websocket_address(WEBSOCKET_API_PRIVATE_ENDPOINT)),
      trading_api_url(websocket_address(WEBSOCKET_API_TRADING_ENDPOINT)),
      rest(REST_API_URL),
      public_connection(connection_settings(std::chrono::nanoseconds::zero()), now()),
      private_connection(connection_settings(LOGIN_TIMEOUT), now()),
      trading_connection(connection_settings(LOGIN_TIMEOUT), now()),
      next_funding_fetch(now()),
      last_funding(now()) {
    default_ticker = DEFAULT_TICKER;
    default_channel = DEFAULT_CHANNEL;
    exchange.set(Exchange::kucoin);
    // The running step asks the venue about the orders the core checks.
    venue_checks_orders = true;

    apply_address_override(*this->registry, "EG_rest_api", rest.base_url);
    apply_address_override(*this->registry, "EG_websocket_public_api", public_api_url);
    apply_address_override(*this->registry, "EG_websocket_private_api", private_api_url);
    apply_address_override(*this->registry, "EG_websocket_trading_api", trading_api_url);
    // A credential that is no text stops the start, rather than every request later.
    read_api_credentials(*this->registry);

    public_client.set_server_address(public_api_url);
    private_client.set_server_address(private_api_url);
    trading_client.set_server_address(trading_api_url);
    bind_connection(public_client, &KuCoinServer::on_public_client_connected,
                    &KuCoinServer::on_public_client_message,
                    &KuCoinServer::on_public_client_disconnected);
    bind_connection(private_client, &KuCoinServer::on_private_client_connected,
                    &KuCoinServer::on_private_client_message,
                    &KuCoinServer::on_private_client_disconnected);
    bind_connection(trading_client, &KuCoinServer::on_trading_client_connected,
                    &KuCoinServer::on_trading_client_message,
                    &KuCoinServer::on_trading_client_disconnected);
}

KuCoinServer::~KuCoinServer() {
    stop_commands();
    stop_order_checks();
    stop_polls();
}

void KuCoinServer::bind_connection(ipn::WebSocketClient& client, ConnectionHook connected,
                                   ConnectionMessage message, ConnectionClose disconnected) {
    client.on_connected = [this, connected](ipn::WebSocketClient* connection) {
        (this->*connected)(connection);
    };
    client.on_message = [this, message](ipn::WebSocketClient* connection, const std::string& text) {
        (this->*message)(connection, text);
    };
    client.on_disconnected = [this, disconnected](ipn::WebSocketClient* connection,
                                                  const std::string& reason) {
        (this->*disconnected)(connection, reason);
    };
}

// A task left unanswered would run for ever.
void KuCoinServer::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    report_blockchain_swap_task_failed(task, NOT_SUPPORTED);
}

void KuCoinServer::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    report_blockchain_mint_task_failed(task, NOT_SUPPORTED);
}

void KuCoinServer::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    report_blockchain_remove_task_failed(task, NOT_SUPPORTED);
}

// The public open hook selects the instrument now under "ticker" and subscribes to it.
bool KuCoinServer::set_instrument_proc(const std::shared_ptr<Instrument>&) {
    public_connection.reopen("Adapter is changing the instrument", [this] { return now(); });
    return true;
}

bool KuCoinServer::set_orderbook_channel_proc(const std::string&, const std::string&) {
    public_connection.reopen("Adapter is changing the orderbook channel", [this] { return now(); });
    return true;
}

void KuCoinServer::cancel_all_orders_proc() {
    console::log(std::string("Cancel all orders: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

void KuCoinServer::close_all_positions_proc(const uid&) {
    console::log(std::string("Close all positions: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

std::map<std::string, std::string> KuCoinServer::get_orderbook_channels() {
    return {{CHANNEL_1L, "Snapshot 1L x RT"}, {CHANNEL_5L, "Snapshot 5L x 100ms"}};
}

void KuCoinServer::request_funding_history_proc(const uid&, const time_point&, const time_point&) {}

void KuCoinServer::on_adapter_client_connected() {}

void KuCoinServer::on_adapter_client_disconnected() {}

void KuCoinServer::schedule_funding_fetch(std::chrono::nanoseconds delay) {
    next_funding_fetch = now() + delay;
}

void KuCoinServer::schedule_fee_rates_fetch(std::chrono::nanoseconds delay) {
    next_fee_rates_fetch = now() + delay;
}

void KuCoinServer::schedule_account_overview_fetch(std::chrono::nanoseconds delay) {
    next_account_overview_fetch = now() + delay;
}

void KuCoinServer::schedule_balance_fetch(std::chrono::nanoseconds delay) {
    next_balance_fetch = now() + delay;
}

}  // namespace tavro::adapters
