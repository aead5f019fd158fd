// An IPN PlaceOrder frame in, the KuCoin "uta.order" request out: the PlaceOrder command handler,
// one worker cycle (the order automaton hands the order to the venue code, which writes the
// request and sends it on the trading connection), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to a welcomed trading
// connection without a socket (the adapter's own work), and the request received by the local
// venue over loopback TLS.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/kucoin/kucoin_server.hpp"
#include "ipn/websocket_client.hpp"
#include "place_order_road.hpp"
#include "support/kucoin_venue.hpp"

namespace {

// The order requests go on the trading connection, which is ready once welcomed.
struct KuCoin {
    using Adapter = tavro::adapters::KuCoinServer;
    using Venue = tavro::test::KuCoinVenue;
    static constexpr const char* folder_prefix = "tavro-bench-kucoin-";
    static constexpr const char* instrument_id = "XBTUSDTM:linear";
    static constexpr const char* order_request = R"("op":"uta.order")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_public_api", venue.public_address()},
                {"EG_websocket_private_api", venue.private_address()},
                {"EG_websocket_trading_api", venue.trading_address()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"api_passphrase", credentials.api_passphrase},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        return std::make_shared<tavro::Instrument>(instrument_id, "XBTUSDTM", 0.1, 1,
                                                   tavro::ContractType::linear, "USDT");
    }

    static std::array<tavro::ipn::WebSocketClient*, 1> clients(Adapter& adapter) {
        return {&adapter.trading_client};
    }

    static bool ready(Adapter& adapter) { return adapter.trading_ready; }

    static void mark_ready(Adapter& adapter) { adapter.trading_ready = true; }
};

void place_order_handed_to_the_trading_connection(benchmark::State& state) {
    tavro::bench::place_orders_without_socket<KuCoin>(state);
}
BENCHMARK(place_order_handed_to_the_trading_connection)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void place_order_received_by_the_venue(benchmark::State& state) {
    tavro::bench::place_orders_through_the_venue<KuCoin>(state);
}
BENCHMARK(place_order_received_by_the_venue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
