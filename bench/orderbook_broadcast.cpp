// The adapter's order-book broadcast for a 25-level book that changes on every call, as its
// caller sees it: the gate, the encoding, the comparison with the last payload and the hand-over
// of the frame to the IPN server, with 0, 8 and 64 clients connected. The fan-out to the clients
// and the network writes run on the I/O threads meanwhile; every 100 calls, untimed, the clients
// catch up, as they do between the bursts of a venue. Reported beside the time of a call: the CPU
// time of the calling thread per call, which preemption by the busy I/O threads does not inflate.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "adapters/server.hpp"
#include "ipn/ipn_server.hpp"
#include "loopback_clients.hpp"
#include "support/ipn_test_client.hpp"
#include "support/null_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace {

class SilentVenue final : public tavro::test::NullVenue {
public:
    using NullVenue::NullVenue;
};

constexpr int CALLS = 20000;
constexpr int LEVELS = 25;
constexpr std::size_t BURST = 100;

double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
const std::string ORDERBOOK_PREFIX = "@54417\x1C";

void orderbook_broadcast(benchmark::State& state) {
    const auto client_count = static_cast<std::size_t>(state.range(0));
    tavro::test::TestCertificate certificate;
    const std::filesystem::path folder = tavro::test::make_temporary_folder("tavro-bench-");
    std::ofstream(folder / "configuration.json") << "{}";
    const auto port = tavro::test::free_port();
    auto venue = std::make_unique<SilentVenue>(
        port, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    venue->ipn_server->run();
    {
        tavro::bench::Receivers clients(port, client_count, 0, ORDERBOOK_PREFIX);
        clients.wait_for_any(6);
        {
            std::lock_guard lock(venue->orderbook_mutex);
            for (int level = 0; level < LEVELS; ++level) {
                double ask = 40000.5 + level * 0.5;
                double bid = 40000.0 - level * 0.5;
                venue->orderbook.asks[ask] = {ask, 1.25 + level,
                                              static_cast<std::uint64_t>(level + 1)};
                venue->orderbook.bids[bid] = {bid, 2.5 + level,
                                              static_cast<std::uint64_t>(level + 2)};
            }
        }

        double size = 1;
        std::size_t calls = 0;
        double cpu = 0;
        for (auto _ : state) {
            const double cpu_started = thread_cpu_seconds();
            const auto started = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(venue->orderbook_mutex);
                size += 0.001;
                venue->orderbook.bids.begin()->second.size = size;
                venue->broadcast_orderbook();
            }
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            cpu += thread_cpu_seconds() - cpu_started;
            if (++calls % BURST == 0) clients.wait_for(calls);
        }
        clients.wait_for(calls);
        state.counters["cpu_ns_per_call"] = cpu * 1e9 / static_cast<double>(calls);
    }
    // Before the venue goes: the hooks of the clients that are still leaving call into it.
    venue->ipn_server->stop();
    venue.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(orderbook_broadcast)
    ->Arg(0)
    ->Arg(8)
    ->Arg(64)
    ->Iterations(CALLS)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
