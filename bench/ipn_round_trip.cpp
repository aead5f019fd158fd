// The round trip of an IPN command: a client sends a command frame, the server's handler
// broadcasts the answer, the client receives it. Beside it, a bare TLS WebSocket server that
// echoes every message on the same kind of threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/instance_configuration.hpp"
#include "ipn/event.hpp"
#include "ipn/ipn_server.hpp"
#include "loopback_clients.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

namespace {

using namespace tavro::bench;

constexpr std::size_t WARM_UP = 1000;
constexpr std::size_t SAMPLES = 20000;
constexpr std::uint16_t COMMAND = 4000;
constexpr std::uint16_t ANSWER = 4001;

struct Percentiles {
    double p50_us = 0;
    double p99_us = 0;
    double p999_us = 0;
};

std::map<std::string, Percentiles> results;

// Calls WARM_UP times unmeasured, then SAMPLES times, and records the percentiles.
template <typename Call>
void measure(benchmark::State& state, const std::string& name, const Call& call) {
    std::vector<std::int64_t> samples;
    samples.reserve(SAMPLES);
    for (auto _ : state) {
        for (std::size_t index = 0; index < WARM_UP; ++index) call(index);
        for (std::size_t index = 0; index < SAMPLES; ++index) samples.push_back(call(index));
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double share) {
        return samples[static_cast<std::size_t>(share * (samples.size() - 1))] / 1000.0;
    };
    Percentiles& result = results[name];
    result = {at(0.5), at(0.99), at(0.999)};
    state.counters["p50_us"] = result.p50_us;
    state.counters["p99_us"] = result.p99_us;
    state.counters["p999_us"] = result.p999_us;
}

void BM_IpnCommandRoundTrip(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    auto configuration = std::make_shared<tavro::InstanceConfiguration>();
    configuration->id = "bench";
    const auto port = tavro::test::free_port();
    tavro::ipn::Server server(tavro::application::adapter, port, configuration,
                              certificate.certificate_chain_file(), certificate.private_key_file());
    server.address = "127.0.0.1";
    // As the adapter answers a setting: it broadcasts the value it stored.
    server.subscribe(COMMAND, [](tavro::ipn::Server* self, tavro::ipn::ServerWebSocketSession*,
                                 const std::shared_ptr<tavro::ipn::RawEvent>& event) {
        self->broadcast(std::make_shared<tavro::ipn::RawEvent>(ANSWER, event->payload));
    });
    server.run();
    {
        RoundTripClient caller(port);
        measure(state, "ipn", [&](std::size_t index) {
            const std::string value = "core-" + std::to_string(index);
            return caller.call(tavro::test::ipn_frame(COMMAND, value),
                               tavro::test::ipn_frame(ANSWER, value));
        });
    }
    server.stop();
}

void BM_BareEchoRoundTrip(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    BareWebSocketServer server(certificate.certificate_chain_file(), certificate.private_key_file(),
                               BareWebSocketServer::Serving::echo);
    RoundTripClient caller(server.port());
    measure(state, "bare", [&](std::size_t index) {
        const std::string frame = tavro::test::ipn_frame(COMMAND, "core-" + std::to_string(index));
        return caller.call(frame, frame);
    });
}

BENCHMARK(BM_IpnCommandRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEchoRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nserver  p50 us  p99 us  p999 us\n");
    for (const auto& [name, result] : results) {
        std::printf("%6s  %6.1f  %6.1f  %7.1f\n", name.c_str(), result.p50_us, result.p99_us,
                    result.p999_us);
    }
    return 0;
}
