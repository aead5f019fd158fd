// An IPN PlaceOrder frame in, the KuCoin "uta.order" request out: the PlaceOrder command handler,
// one worker cycle (the order automaton hands the order to the venue code, which writes the
// request and sends it on the trading connection), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to a welcomed trading
// connection without a socket (the adapter's own work), and the request received by the local
// venue over loopback TLS.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "adapters/kucoin/kucoin_server.hpp"
#include "place_order_timing.hpp"
#include "support/kucoin_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::adapters::KuCoinServer;
using tavro::adapters::Server;
using tavro::bench::place_orders;

const auto FROZEN = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// A KuCoin adapter aimed at a local venue, operative, with its venue steps held off, the
// instrument selected and the clock of both frozen.
struct Road {
    Road() : venue(certificate) {
        folder = tavro::test::make_temporary_folder("tavro-bench-kucoin-");
        const auto& credentials = venue.credentials();
        std::ofstream(folder / "configuration.json") << nlohmann::json{
            {"EG_rest_api", venue.rest_address()},
            {"EG_websocket_public_api", venue.public_address()},
            {"EG_websocket_private_api", venue.private_address()},
            {"EG_websocket_trading_api", venue.trading_address()},
            {"api_key", credentials.api_key},
            {"api_secret", credentials.api_secret},
            {"api_passphrase", credentials.api_passphrase},
            {"ticker", instrument_id}}.dump();
        adapter = std::make_unique<KuCoinServer>(
            0, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), "", "");
        adapter->time_source = [] { return FROZEN; };
        venue.set_clock([] { return FROZEN; });
        adapter->trading_client.verbose = false;
        auto linear = std::make_shared<tavro::Instrument>(instrument_id, "XBTUSDTM", 0.1, 1,
                                                          tavro::ContractType::linear, "USDT");
        {
            std::lock_guard lock(adapter->instruments_mutex);
            adapter->instruments.insert(linear);
        }
        adapter->instrument.store(linear);
        adapter->delay_adapter_automaton(std::chrono::hours(24 * 365),
                                         Server::WorkingThreadState::running);
        venue.set_frame_script([this](const tavro::test::VenueFrame& frame) {
            if (frame.text.find(R"("op":"uta.order")") != std::string::npos) ++received;
            return std::optional<std::string>();
        });
    }

    ~Road() {
        adapter->trading_client.disconnect("benchmark over");
        adapter->trading_client.wait_for_ready();
        adapter.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Welcomed as far as the adapter can tell, with no socket: requests are dropped.
    void without_socket() {
        adapter->trading_client.state = 3;
        adapter->trading_ready = true;
        adapter->operative.set(true);
    }

    // The trading connection open and welcomed.
    void connected() {
        adapter->trading_client.connect();
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!adapter->trading_ready && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        adapter->operative.set(true);
    }

    const std::string instrument_id = "XBTUSDTM:linear";
    tavro::test::TestCertificate certificate;
    tavro::test::TrustedAuthority trust{certificate.ca_file()};
    tavro::test::KuCoinVenue venue;
    std::filesystem::path folder;
    std::unique_ptr<KuCoinServer> adapter;
    std::atomic<int> received{0};
};

void place_order_handed_to_the_trading_connection(benchmark::State& state) {
    tavro::bench::SilentConsole silent;
    Road road;
    road.without_socket();
    place_orders(state, road, [](int) { return true; });
}
BENCHMARK(place_order_handed_to_the_trading_connection)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void place_order_received_by_the_venue(benchmark::State& state) {
    tavro::bench::SilentConsole silent;
    Road road;
    road.connected();
    place_orders(state, road,
                 [&road](int before) { return tavro::bench::request_arrived(road, before); });
}
BENCHMARK(place_order_received_by_the_venue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
