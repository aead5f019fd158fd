#include "adapters/bybit/bybit_server.hpp"

#include <utility>

#include "adapters/bybit/channel_texts.hpp"
#include "adapters/bybit/websocket_addresses.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

const std::string BybitServer::REST_API_URL = "https://api.bybit.com";
const std::string BybitServer::WEBSOCKET_PUBLIC_SPOT_API_URL =
    "wss://stream.bybit.com/v5/public/spot";
const std::string BybitServer::WEBSOCKET_PUBLIC_LINEAR_API_URL =
    "wss://stream.bybit.com/v5/public/linear";
const std::string BybitServer::WEBSOCKET_PUBLIC_INVERSE_API_URL =
    "wss://stream.bybit.com/v5/public/inverse";
const std::string BybitServer::WEBSOCKET_PRIVATE_API_URL = "wss://stream.bybit.com/v5/private";
const std::string BybitServer::WEBSOCKET_TRADE_API_URL = "wss://stream.bybit.com/v5/trade";
const std::string BybitServer::DEFAULT_TICKER = "ETHUSD:inverse";
const std::string BybitServer::DEFAULT_CHANNEL = "orderbook.1.";
const std::string BybitServer::CHANNEL_1L_10MS = "orderbook.1.";
const std::string BybitServer::CHANNEL_50L_20MS = "orderbook.50.";

namespace {

VenueConnection::Settings channel_settings(std::chrono::nanoseconds auth_timeout) {
    return {std::string(bybit::PING_FRAME), BybitServer::PING_INTERVAL,
            Server::SOURCE_RECONNECT_TIMEOUT, auth_timeout};
}

}  // namespace

BybitServer::BybitServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                         std::shared_ptr<InstanceConfiguration> configuration,
                         const std::string& certificate_chain_file,
                         const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file),
      public_spot_api_url(WEBSOCKET_PUBLIC_SPOT_API_URL),
      public_linear_api_url(WEBSOCKET_PUBLIC_LINEAR_API_URL),
      public_inverse_api_url(WEBSOCKET_PUBLIC_INVERSE_API_URL),
      private_api_url(WEBSOCKET_PRIVATE_API_URL),
      trade_api_url(WEBSOCKET_TRADE_API_URL),
      rest(REST_API_URL),
      public_connection(channel_settings(std::chrono::nanoseconds::zero()), now()),
      private_connection(channel_settings(AUTH_TIMEOUT), now()),
      trade_connection(channel_settings(AUTH_TIMEOUT), now()) {
    // The first polls run in the first running step.
    last_wallet_fetch = now() - std::chrono::hours(1);
    last_positions_fetch = now() - std::chrono::hours(1);

    venue_checks_orders = true;

    default_ticker = DEFAULT_TICKER;
    default_channel = DEFAULT_CHANNEL;
    exchange.set(Exchange::bybit);

    apply_address_override(*this->registry, "EG_rest_api", rest.base_url);
    std::string websocket_base;
    apply_address_override(*this->registry, "EG_websocket_api", websocket_base);
    if (!websocket_base.empty()) {
        for (std::string* address : {&public_spot_api_url, &public_linear_api_url,
                                     &public_inverse_api_url, &private_api_url, &trade_api_url}) {
            *address = bybit::with_websocket_base(websocket_base, *address);
        }
    }
    // A credential that is no text stops the start, rather than every request later.
    read_api_credentials(*this->registry);

    private_api_client.set_server_address(private_api_url);
    trade_api_client.set_server_address(trade_api_url);

    bind_channel(public_api_client, &BybitServer::on_public_api_client_connected,
                 &BybitServer::on_public_api_client_message,
                 &BybitServer::on_public_api_client_disconnected);
    bind_channel(private_api_client, &BybitServer::on_private_api_client_connected,
                 &BybitServer::on_private_api_client_message,
                 &BybitServer::on_private_api_client_disconnected);
    bind_channel(trade_api_client, &BybitServer::on_trade_api_client_connected,
                 &BybitServer::on_trade_api_client_message,
                 &BybitServer::on_trade_api_client_disconnected);
}

BybitServer::~BybitServer() {
    stop_order_checks();
    stop_polls();
}

void BybitServer::bind_channel(ipn::WebSocketClient& client, ChannelHook connected,
                               ChannelMessage message, ChannelClose disconnected) {
    client.on_connected = [this, connected](ipn::WebSocketClient* channel) {
        (this->*connected)(channel);
    };
    client.on_message = [this, message](ipn::WebSocketClient* channel, const std::string& text) {
        (this->*message)(channel, text);
    };
    client.on_disconnected = [this, disconnected](ipn::WebSocketClient* channel,
                                                  const std::string& reason) {
        (this->*disconnected)(channel, reason);
    };
}

// A task left unanswered would run for ever.
void BybitServer::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    report_blockchain_swap_task_failed(task, NOT_SUPPORTED);
}

void BybitServer::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    report_blockchain_mint_task_failed(task, NOT_SUPPORTED);
}

void BybitServer::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    report_blockchain_remove_task_failed(task, NOT_SUPPORTED);
}

bool BybitServer::set_instrument_proc(const std::shared_ptr<Instrument>&) {
    const std::int32_t state = public_api_client.state;
    if (state == ipn::WebSocketClient::CONNECTING || state == ipn::WebSocketClient::CONNECTED) {
        public_api_client.disconnect("Changing instrument");
    }
    return true;
}

bool BybitServer::set_orderbook_channel_proc(const std::string& old_channel,
                                             const std::string& new_channel) {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) return true;
    {
        // Frames of the old topic that still arrive are left alone from here on.
        std::lock_guard lock(orderbook_mutex);
        orderbook.asks.clear();
        orderbook.bids.clear();
        subscribed_book_topic = bybit::book_topic(new_channel, selected->ticker);
    }
    // The core names the channel "" while the registry holds none: the default is in use.
    const std::string& previous = old_channel.empty() ? DEFAULT_CHANNEL : old_channel;
    public_api_client.send(bybit::subscription_frame("unsubscribe", previous, selected->ticker));
    public_api_client.send(bybit::subscription_frame("subscribe", new_channel, selected->ticker));
    return true;
}

bool BybitServer::set_leverage_proc(const double&) { return false; }

void BybitServer::cancel_all_orders_proc() {
    console::log(std::string("Cancel all orders: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

void BybitServer::close_all_positions_proc(const uid&) {
    console::log(std::string("Close all positions: ") + NOT_SUPPORTED);
    notify_journal_error(NOT_SUPPORTED);
}

std::map<std::string, std::string> BybitServer::get_orderbook_channels() {
    return {{CHANNEL_1L_10MS, "1 level x 10ms"}, {CHANNEL_50L_20MS, "50 levels x 20ms"}};
}

void BybitServer::request_funding_history_proc(const uid&, const time_point&, const time_point&) {}

void BybitServer::on_adapter_client_connected() {}

void BybitServer::on_adapter_client_disconnected() {}

}  // namespace tavro::adapters
