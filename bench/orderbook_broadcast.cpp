// The adapter's order-book broadcast for a 25-level book that changes on every call: the gate,
// the encoding, the comparison with the last payload and the fan-out to the IPN clients (the
// frame is handed to each client's connection; the network writes run on the I/O threads).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "ipn/ipn_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/null_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace {

using tavro::adapters::Server;

using SilentVenue = tavro::test::NullVenue;

// Every client records what it receives, so the run is bounded to keep that small.
constexpr int CALLS = 20000;
constexpr int LEVELS = 25;

void orderbook_broadcast(benchmark::State& state) {
    const int client_count = static_cast<int>(state.range(0));
    tavro::test::TestCertificate certificate;
    const std::filesystem::path folder = tavro::test::make_temporary_folder("tavro-bench-");
    std::ofstream(folder / "configuration.json") << "{}";
    auto port = tavro::test::free_port();
    auto venue = std::make_unique<SilentVenue>(
        port, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    venue->ipn_server->run();
    std::vector<std::unique_ptr<tavro::test::IpnTestClient>> clients;
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<tavro::test::IpnTestClient>(port));
        clients.back()->wait_for(
            [](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
    }
    {
        std::lock_guard lock(venue->orderbook_mutex);
        for (int level = 0; level < LEVELS; ++level) {
            double ask = 40000.5 + level * 0.5;
            double bid = 40000.0 - level * 0.5;
            venue->orderbook.asks[ask] = {ask, 1.25 + level, static_cast<std::uint64_t>(level + 1)};
            venue->orderbook.bids[bid] = {bid, 2.5 + level, static_cast<std::uint64_t>(level + 2)};
        }
    }

    double size = 1;
    for (auto _ : state) {
        std::lock_guard lock(venue->orderbook_mutex);
        size += 0.001;
        venue->orderbook.bids.begin()->second.size = size;
        venue->broadcast_orderbook();
    }

    for (auto& client : clients) {
        client->wait_for_count(6 + static_cast<std::size_t>(state.iterations()),
                               std::chrono::seconds(30));
    }
    clients.clear();
    venue.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(orderbook_broadcast)->Arg(0)->Arg(8)->Iterations(CALLS)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
