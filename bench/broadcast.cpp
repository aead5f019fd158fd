// Broadcast fan-out of an order-book frame from the IPN server to loopback clients, beside a bare
// TLS WebSocket server that sends the same frames through the same kind of write queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/instance_configuration.hpp"
#include "foundation/orderbook.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/orderbook_codec.hpp"
#include "loopback_clients.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

namespace {

using namespace tavro::bench;

constexpr std::size_t BATCH = 200;
constexpr std::size_t LATENCY_SAMPLES = 300;
const std::string TOPIC_PREFIX = "@54417\x1C";

// A 25-by-25-level book as the adapter encodes it; its trailing time (13 digits of
// milliseconds) carries the frame's sequence number instead.
std::string frame_template() {
    tavro::Orderbook book;
    for (int level = 0; level < 25; ++level) {
        book.asks[43210.5 + level * 0.5] = {1.25 + level, 0.3 * level, std::uint64_t(level + 1)};
        book.bids[43210.0 - level * 0.5] = {2.5 + level, 0.7 * level, std::uint64_t(level + 2)};
    }
    std::string frame = TOPIC_PREFIX + tavro::ipn::adapters::Broadcast_Orderbook(book).payload();
    while (frame.size() < 1500) frame.insert(TOPIC_PREFIX.size(), "0");
    return frame;
}

std::string frame_with(const std::string& pattern, std::size_t sequence) {
    std::string frame = pattern;
    char digits[SEQUENCE_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%013zu", sequence);
    frame.replace(frame.size() - SEQUENCE_DIGITS, SEQUENCE_DIGITS, digits);
    return frame;
}

struct Result {
    double frames_per_second = 0;
    double median_us = 0;
    double p99_us = 0;
};

std::map<std::pair<std::string, std::int64_t>, Result> results;

// Sends batches as fast as the sender can for the throughput, then one frame at a time, each
// after every client got the previous one, for the latency from the send to the receipt.
template <typename Send>
void measure(benchmark::State& state, const std::string& name, Receivers& receivers,
             const Send& send) {
    const std::string pattern = frame_template();
    std::vector<std::string> frames;
    for (std::size_t sequence = 0; sequence < BATCH + LATENCY_SAMPLES; ++sequence) {
        frames.push_back(frame_with(pattern, sequence));
    }

    std::size_t sent = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        for (std::size_t index = 0; index < BATCH; ++index) send(frames[index]);
        sent += BATCH;
        receivers.wait_for(sent);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::vector<std::int64_t> samples;
    for (std::size_t index = BATCH; index < frames.size(); ++index) {
        const std::int64_t sent_at = now_ns();
        send(frames[index]);
        ++sent;
        receivers.wait_for(sent);
        for (const auto& row : receivers.arrivals) samples.push_back(row[index] - sent_at);
    }
    std::sort(samples.begin(), samples.end());
    Result& result = results[{name, state.range(0)}];
    result.frames_per_second = static_cast<double>(sent - LATENCY_SAMPLES) / seconds;
    result.median_us = samples[samples.size() / 2] / 1000.0;
    result.p99_us = samples[samples.size() * 99 / 100] / 1000.0;
    state.SetItemsProcessed(static_cast<std::int64_t>(sent - LATENCY_SAMPLES));
    state.counters["frames/s"] = result.frames_per_second;
    state.counters["median_us"] = result.median_us;
    state.counters["p99_us"] = result.p99_us;
}

void BM_IpnServerBroadcast(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    auto configuration = std::make_shared<tavro::InstanceConfiguration>();
    configuration->id = "bench";
    const int port = tavro::test::free_port();
    tavro::ipn::Server server(tavro::application::adapter, port, configuration,
                              certificate.certificate_chain_file(), certificate.private_key_file());
    server.address = "127.0.0.1";
    server.run();
    {
        const auto clients = static_cast<std::size_t>(state.range(0));
        Receivers receivers(static_cast<std::uint16_t>(port), clients, BATCH + LATENCY_SAMPLES,
                            TOPIC_PREFIX);
        // A client joins the broadcasts before its six greeting frames are sent.
        receivers.wait_for_any(6);
        measure(state, "ipn", receivers,
                [&](const std::string& frame) { server.broadcast(frame); });
    }
    server.stop();
}

void BM_BareBeastBroadcast(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    BareWebSocketServer server(certificate.certificate_chain_file(), certificate.private_key_file(),
                               BareWebSocketServer::Serving::broadcast);
    const auto clients = static_cast<std::size_t>(state.range(0));
    Receivers receivers(server.port(), clients, BATCH + LATENCY_SAMPLES, TOPIC_PREFIX);
    server.wait_for_sessions(clients);
    measure(state, "bare", receivers, [&](const std::string& frame) { server.broadcast(frame); });
}

BENCHMARK(BM_IpnServerBroadcast)->Arg(1)->Arg(8)->Arg(64)->Iterations(20)->UseRealTime();
BENCHMARK(BM_BareBeastBroadcast)->Arg(1)->Arg(8)->Arg(64)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\nclients  ipn frames/s  bare frames/s  ratio  ipn median/p99 us  bare median/p99 us\n");
    for (const std::int64_t clients : {1, 8, 64}) {
        const auto ipn = results.find({"ipn", clients});
        const auto bare = results.find({"bare", clients});
        if (ipn == results.end() || bare == results.end()) continue;
        std::printf("%7lld  %12.0f  %13.0f  %5.2f  %8.1f/%-8.1f  %8.1f/%-8.1f\n",
                    static_cast<long long>(clients), ipn->second.frames_per_second,
                    bare->second.frames_per_second,
                    ipn->second.frames_per_second / bare->second.frames_per_second,
                    ipn->second.median_us, ipn->second.p99_us, bare->second.median_us,
                    bare->second.p99_us);
    }
    return 0;
}
