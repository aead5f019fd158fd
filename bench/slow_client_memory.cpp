// What a client that stops reading costs the process: 128 MiB of broadcasts (2,000 frames of
// 64 KiB) go out while one client reads everything and another reads nothing, once with the
// bounded write queue and once without a bound. Reported: the growth of the resident set at the
// end (the stalled client still connected, or closed by the bound) and at its peak.
#include <benchmark/benchmark.h>

#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include "foundation/instance_configuration.hpp"
#include "ipn/ipn_server.hpp"
#include "loopback_clients.hpp"
#include "support/ipn_test_client.hpp"
#include "support/raw_websocket_client.hpp"
#include "support/test_certificate.hpp"

namespace {

constexpr std::size_t FRAMES = 2000;
constexpr std::size_t FRAME_SIZE = 64 * 1024;
const std::string PREFIX = "@54417\x1C";

// A field of /proc/self/status in MiB.
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
}

void slow_client_memory(benchmark::State& state) {
    const bool bounded = state.range(0) != 0;
    tavro::test::TestCertificate certificate;
    auto configuration = std::make_shared<tavro::InstanceConfiguration>();
    const auto port = tavro::test::free_port();
    tavro::ipn::Server server(tavro::application::adapter, port, configuration,
                              certificate.certificate_chain_file(), certificate.private_key_file());
    server.address = "127.0.0.1";
    if (!bounded) server.write_queue_limit = std::numeric_limits<std::size_t>::max();
    server.run();
    {
        tavro::test::RawWebSocketClient stalled(port);
        tavro::bench::Receivers reader(port, 1, 0, PREFIX);
        reader.wait_for_any(6);
        // Resets the peak of the resident set to its present size.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = status_mib("VmRSS");
        for (auto _ : state) {
            for (std::size_t index = 0; index < FRAMES; ++index) {
                server.broadcast(PREFIX + std::to_string(index) + std::string(FRAME_SIZE, 'x'));
                // The reader keeps up; only the stalled client falls behind.
                if (index % 16 == 15) reader.wait_for(index + 1);
            }
            reader.wait_for(FRAMES);
        }
        state.counters["rss_growth_MiB"] = status_mib("VmRSS") - before;
        state.counters["peak_growth_MiB"] = status_mib("VmHWM") - before;
    }
    server.stop();
}
BENCHMARK(slow_client_memory)
    ->ArgName("bounded")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
