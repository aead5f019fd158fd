// An IPN PlaceOrder frame in, the OKX "order" request out: the PlaceOrder command handler, one
// worker cycle (the order automaton hands the order to the venue code, which writes the request
// and sends it on the private connection), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to a logged-in private
// connection without a socket (the adapter's own work), and the request received by the local
// venue over loopback TLS.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "place_order_timing.hpp"
#include "support/okx_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::adapters::OkxServer;
using tavro::adapters::Server;
using tavro::bench::place_orders;

// An OKX adapter aimed at a local venue, operative, with its venue steps held off, the
// instrument selected and the clock frozen.
struct Road {
    Road() : venue(certificate) {
        folder = tavro::test::make_temporary_folder("tavro-bench-okx-");
        const auto& credentials = venue.credentials();
        std::ofstream(folder / "configuration.json") << nlohmann::json{
            {"EG_rest_api", venue.rest_address()},
            {"EG_websocket_public_api", venue.public_address()},
            {"EG_websocket_private_api", venue.private_address()},
            {"api_key", credentials.api_key},
            {"api_secret", credentials.api_secret},
            {"api_passphrase", credentials.api_passphrase},
            {"ticker", "ETH-USD-SWAP:linear"}}.dump();
        adapter = std::make_unique<OkxServer>(
            0, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), "", "");
        adapter->time_source = [] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
        };
        adapter->public_api_client.verbose = false;
        adapter->private_api_client.verbose = false;
        auto swap = std::make_shared<tavro::Instrument>("ETH-USD-SWAP:linear", "ETH-USD-SWAP", 0.01,
                                                        1, tavro::ContractType::linear, "USD");
        swap->instrument_code = 10459;
        {
            std::lock_guard lock(adapter->instruments_mutex);
            adapter->instruments.insert(swap);
        }
        adapter->instrument.store(swap);
        adapter->delay_adapter_automaton(std::chrono::hours(24 * 365),
                                         Server::WorkingThreadState::running);
        venue.set_frame_script([this](const tavro::test::OkxFrame& frame) {
            if (frame.text.find(R"("op":"order")") != std::string::npos) ++received;
            return std::optional<std::string>();
        });
    }

    ~Road() {
        adapter->private_api_client.disconnect("benchmark over");
        adapter->public_api_client.disconnect("benchmark over");
        adapter->private_api_client.wait_for_ready();
        adapter->public_api_client.wait_for_ready();
        adapter.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Logged in as far as the adapter can tell, with no socket: requests are dropped.
    void without_socket() {
        adapter->private_api_client.state = 3;
        adapter->private_connection.logged_in();
        adapter->operative.set(true);
    }

    // Both venue connections open, the private one logged in.
    void connected() {
        adapter->private_api_client.connect();
        adapter->public_api_client.connect();
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (adapter->private_api_client.state.load() != 3 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        while (!adapter->operative.get() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        adapter->private_connection.logged_in();
        adapter->operative.set(true);
    }

    const std::string instrument_id = "ETH-USD-SWAP:linear";
    tavro::test::TestCertificate certificate;
    tavro::test::TrustedAuthority trust{certificate.ca_file()};
    tavro::test::OkxVenue venue;
    std::filesystem::path folder;
    std::unique_ptr<OkxServer> adapter;
    std::atomic<int> received{0};
};

void place_order_handed_to_the_connection(benchmark::State& state) {
    tavro::bench::SilentConsole silent;
    Road road;
    road.without_socket();
    place_orders(state, road, [](int) { return true; });
}
BENCHMARK(place_order_handed_to_the_connection)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
