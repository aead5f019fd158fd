// The IPN endpoint while the process has no file descriptor left: for one second a connection
// waits in the listen backlog that the server cannot accept, beside one second of an idle server.
// Reported: the share of one core the process used in that second (an accept loop that turns
// without pause uses a whole core or more).
#include "ipn/descriptor_drought.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/instance_configuration.hpp"
#include "ipn/ipn_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/plain_tcp_client.hpp"
#include "support/test_certificate.hpp"

namespace {

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void descriptor_drought(benchmark::State& state) {
    const bool connection_waits = state.range(0) != 0;
    tavro::test::TestCertificate certificate;
    const auto port = tavro::test::free_port();
    tavro::ipn::Server server(tavro::application::adapter, port,
                              std::make_shared<tavro::InstanceConfiguration>(),
                              certificate.certificate_chain_file(), certificate.private_key_file());
    server.address = "127.0.0.1";
    server.run();
    tavro::test::PlainTcpClient client;
    double used = 0;
    for (auto _ : state) {
        tavro::test::DescriptorDrought drought;
        if (connection_waits) {
            client.connect(port);
        }
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        used = cpu_seconds() - before;
    }
    state.counters["core_share"] = used;
    server.stop();
}
BENCHMARK(descriptor_drought)
    ->ArgName("connection_waits")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
