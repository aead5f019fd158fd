// An IPN PlaceOrder frame in, the Bybit "order.create" request out: the PlaceOrder command
// handler, one worker cycle (the order automaton hands the order to the venue code, which writes
// the request and sends it on the trade channel), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to an authenticated trade
// channel without a socket (the adapter's own work), and the request received by the local venue
// over loopback TLS.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/bybit/bybit_server.hpp"
#include "ipn/websocket_client.hpp"
#include "place_order_road.hpp"
#include "support/bybit_venue.hpp"

namespace {

// The order requests go on the trade channel, which is ready once authenticated.
struct Bybit {
    using Adapter = tavro::adapters::BybitServer;
    using Venue = tavro::test::BybitVenue;
    static constexpr const char* folder_prefix = "tavro-bench-bybit-";
    static constexpr const char* instrument_id = "ETHUSDT:linear";
    static constexpr const char* order_request = R"("op":"order.create")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_api", venue.websocket_api()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        return std::make_shared<tavro::Instrument>(instrument_id, "ETHUSDT", 0.01, 0.001,
                                                   tavro::ContractType::linear, "USDT");
    }

    static std::array<tavro::ipn::WebSocketClient*, 1> clients(Adapter& adapter) {
        return {&adapter.trade_api_client};
    }

    static bool ready(Adapter& adapter) { return adapter.trade_ready; }

    static void mark_ready(Adapter& adapter) { adapter.trade_ready = true; }
};

void place_order_handed_to_the_trade_channel(benchmark::State& state) {
    tavro::bench::place_orders_without_socket<Bybit>(state);
}
BENCHMARK(place_order_handed_to_the_trade_channel)->UseManualTime()->Unit(benchmark::kMicrosecond);

void place_order_received_by_the_venue(benchmark::State& state) {
    tavro::bench::place_orders_through_the_venue<Bybit>(state);
}
BENCHMARK(place_order_received_by_the_venue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
