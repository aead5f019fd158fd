#include "okx/okx_fuzz_adapter.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "server_checks.hpp"

namespace tavro::fuzz::okx {

namespace {

using adapters::OkxServer;

// A port nothing listens on: the login's fee-rate poll fails at once, on loopback, and without
// TLS, whose set-up would cost more than the frame.
constexpr const char* CLOSED_REST = "http://127.0.0.1:1";
constexpr const char* CLOSED_SOCKET = "wss://127.0.0.1:1/ws";
// Where the moving order is being moved to.
constexpr double MOVING_PRICE = 2501.5;

std::shared_ptr<Instrument> make_instrument(const std::string& ticker, ContractType type,
                                            const std::string& family) {
    auto instrument = std::make_shared<Instrument>(
        ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.1, 1, type, "BTC");
    instrument->instrument_family = family;
    instrument->instrument_type = type == ContractType::spot ? "SPOT" : "SWAP";
    instrument->contract_value = 100;
    return instrument;
}

// The adapter knows the swap, selected, and a spot pair.
class Instance : public QuietAdapter<OkxServer> {
public:
    Instance() : QuietAdapter("okx", settings()) {
        server->public_api_client.verbose = false;
        server->private_api_client.verbose = false;
        server->rest_connect_timeout = std::chrono::milliseconds(100);
        server->rest_total_timeout = std::chrono::milliseconds(100);
        auto swap = make_instrument(SWAP_TICKER, ContractType::inverse, "BTC-USD");
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(swap);
            server->instruments.insert(make_instrument("BTC-USDT", ContractType::spot, ""));
        }
        server->instrument.store(swap);
    }

private:
    static std::string settings() {
        const nlohmann::json values = {{"ticker", std::string(SWAP_TICKER) + ":inverse"},
                                       {"EG_rest_api", CLOSED_REST},
                                       {"EG_websocket_public_api", CLOSED_SOCKET},
                                       {"EG_websocket_private_api", CLOSED_SOCKET}};
        return values.dump();
    }
};

}  // namespace

OkxServer& adapter() {
    static Instance instance;
    return *instance.server;
}

void register_orders(OkxServer& server) {
    const std::string swap_id = std::string(SWAP_TICKER) + ":inverse";
    fuzz::register_orders(server, swap_id,
                          {SENT_ORDER_ID, MOVING_ORDER_ID, MOVING_VENUE_ID, MOVING_PRICE});
    auto live = registered_order(LIVE_ORDER_ID, swap_id, OrderProcessingState::active);
    live->external_order_id.value = LIVE_VENUE_ID;
    live->accept_time = server.now();
    std::lock_guard lock(server.orders_mutex);
    server.orders.push_back(live);
}

void start_afresh(OkxServer& server) {
    server.default_all();
    server.clear_orderbook();
    {
        std::lock_guard lock(server.trades_mutex);
        server.trades.clear();
    }
    {
        std::lock_guard lock(server.active_orders_mutex);
        server.active_orders.clear();
    }
    server.last_funding = adapters::okx::LastFunding{};
    const auto swap = server.instrument.load();
    server.tick_size.set(swap->tick_size);
    server.lot_size.set(swap->lot_size);
    server.contract_size.set(OkxServer::AssetAmount(swap->contract_value));
    register_orders(server);
}

void check_state(OkxServer& server) { check_server_state(server, server.operative_state_mutex); }

}  // namespace tavro::fuzz::okx
