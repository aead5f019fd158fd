// An IPN PlaceOrder frame in, the OKX "order" request out: the PlaceOrder command handler, one
// worker cycle (the order automaton hands the order to the venue code, which writes the request
// and sends it on the private connection), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to a logged-in private
// connection without a socket (the adapter's own work), and the request received by the local
// venue over loopback TLS.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/okx/okx_server.hpp"
#include "ipn/websocket_client.hpp"
#include "place_order_road.hpp"
#include "support/okx_venue.hpp"

namespace {

// The order requests go on the private connection, which is ready once logged in and the public
// one open.
struct Okx {
    using Adapter = tavro::adapters::OkxServer;
    using Venue = tavro::test::OkxVenue;
    static constexpr const char* folder_prefix = "tavro-bench-okx-";
    static constexpr const char* instrument_id = "ETH-USD-SWAP:linear";
    static constexpr const char* order_request = R"("op":"order")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_public_api", venue.public_address()},
                {"EG_websocket_private_api", venue.private_address()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"api_passphrase", credentials.api_passphrase},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        auto swap = std::make_shared<tavro::Instrument>(instrument_id, "ETH-USD-SWAP", 0.01, 1,
                                                        tavro::ContractType::linear, "USD");
        swap->instrument_code = 10459;
        return swap;
    }

    static std::array<tavro::ipn::WebSocketClient*, 2> clients(Adapter& adapter) {
        return {&adapter.private_api_client, &adapter.public_api_client};
    }

    static bool ready(Adapter& adapter) {
        return adapter.private_api_client.state.load() == tavro::ipn::WebSocketClient::CONNECTED &&
               adapter.operative.get();
    }

    static void mark_ready(Adapter& adapter) { adapter.private_connection.logged_in(); }
};

void place_order_handed_to_the_connection(benchmark::State& state) {
    tavro::bench::place_orders_without_socket<Okx>(state);
}
BENCHMARK(place_order_handed_to_the_connection)->UseManualTime()->Unit(benchmark::kMicrosecond);

void place_order_received_by_the_venue(benchmark::State& state) {
    tavro::bench::place_orders_through_the_venue<Okx>(state);
}
BENCHMARK(place_order_received_by_the_venue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
