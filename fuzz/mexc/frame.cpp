// Any text from the venue, as the adapter takes it: handed to the connection's message hook,
// then to the polls' steps that take a reply (the open positions, the three prices, the depth
// snapshot), then the unrealised profit at the best price. Only tavro::exception escapes (which
// ends the connection, or fails the poll), and what the text leaves in the core is sound (see
// check_server_state): the orders registered before it, which no text of this venue may touch,
// among it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/mexc/mexc_server.hpp"
#include "foundation/exception.hpp"
#include "server_checks.hpp"

namespace {

using tavro::adapters::MexcServer;

// Nothing listens there: the adapter connects nowhere and its IPN endpoint never opens.
constexpr const char* CLOSED_HOST = "127.0.0.1:1";
constexpr const char* INSTRUMENT_ID = "BTC_USDT:linear";

const tavro::fuzz::RegisteredOrders ORDERS{"A1", "B2", "v2", 2400.5};

// The adapter as its connection's opening leaves it: the contract selected, its sizes set and a
// book of one level a side.
class Instance : public tavro::fuzz::QuietAdapter<MexcServer> {
public:
    Instance() : QuietAdapter("mexc", settings()) {
        server->wss_client.verbose = false;
        // A gap's snapshot fails at once on the closed port.
        server->rest.timeouts = {std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
        auto instrument = std::make_shared<tavro::Instrument>(INSTRUMENT_ID, "BTC_USDT", 0.1, 1,
                                                              tavro::ContractType::linear, "USDT");
        instrument->contract_value = 0.0001;
        server->instrument.store(instrument);
        server->tick_size.set(instrument->tick_size);
        server->lot_size.set(instrument->lot_size);
        server->contract_size.set(MexcServer::AssetAmount(instrument->contract_value));
        std::lock_guard lock(server->orderbook_mutex);
        tavro::adapters::mexc::seed(server->depth_book, {1, 1, {{101, 1}}, {{99, 1}}});
    }

private:
    static std::string settings() {
        const nlohmann::json values = {{"ticker", INSTRUMENT_ID},
                                       {"EG_rest_api", CLOSED_HOST},
                                       {"EG_websocket_private_api", CLOSED_HOST}};
        return values.dump();
    }
};

MexcServer& adapter() {
    static Instance instance;
    return *instance.server;
}

// The orders of the registry as they stand, each in its wire form.
std::vector<std::string> registry_of(MexcServer& server) {
    std::lock_guard lock(server.orders_mutex);
    std::vector<std::string> orders;
    for (const auto& order : server.orders) orders.push_back(order->dump());
    return orders;
}

template <typename Step>
void only_venue_errors(Step&& step) {
    tavro::fuzz::only_throws<tavro::exception>(step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MexcServer& server = adapter();
    tavro::fuzz::register_orders(server, INSTRUMENT_ID, ORDERS);
    const std::vector<std::string> registered = registry_of(server);
    const std::string text(tavro::fuzz::text_of(data, size));
    // An error that leaves the hook ends the connection; it must be the adapter's own.
    only_venue_errors([&] { server.wss_client.notify_message(text); });
    // Each poll's question goes out now, after whatever the text has written.
    only_venue_errors([&] { server.take_open_positions(text, server.ask_about_selected()); });
    only_venue_errors([&] {
        server.take_price(text, "fairPrice", server.mark_price, server.ask_about_selected());
    });
    only_venue_errors([&] {
        server.take_price(text, "indexPrice", server.index_price, server.ask_about_selected());
    });
    only_venue_errors([&] {
        server.take_price(text, "lastPrice", server.last_price, server.ask_about_selected());
    });
    only_venue_errors([&] { server.take_depth_snapshot(text); });
    server.calc_upl_best();
    tavro::fuzz::require(registry_of(server) == registered,
                         "a venue text changed an order of a venue that takes none");
    tavro::fuzz::check_server_state(server, server.position.mutex, server.entry_price.mutex,
                                    server.liquidation_price.mutex, server.index_price.mutex,
                                    server.mark_price.mutex, server.last_price.mutex);
    return 0;
}
