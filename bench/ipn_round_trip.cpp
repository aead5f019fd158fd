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

// A blocking client: one command out, then messages in until its answer.
class Caller {
public:
    explicit Caller(std::uint16_t port) : stream(context, tls) {
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        tls.set_verify_mode(ssl::verify_none);
        beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), port});
        beast::get_lowest_layer(stream).set_option(tcp::no_delay(true));
        SSL_set_tlsext_host_name(stream.next_layer().native_handle(), "localhost");
        stream.next_layer().handshake(ssl::stream_base::client);
        stream.handshake("localhost:" + std::to_string(port), "/");
    }

    // Sends `command` and returns the nanoseconds until a message equal to `answer` arrived.
    std::int64_t call(const std::string& command, const std::string& answer) {
        const std::int64_t started = now_ns();
        stream.write(asio::buffer(command));
        for (;;) {
            stream.read(buffer);
            const bool done = beast::buffers_to_string(buffer.data()) == answer;
            buffer.consume(buffer.size());
            if (done) return now_ns() - started;
        }
    }

private:
    asio::io_context context;
    ssl::context tls{ssl::context::tls_client};
    websocket::stream<ssl::stream<tcp::socket>> stream;
    beast::flat_buffer buffer;
};

// Echoes every message back to its sender, one write at a time.
void echo(const std::shared_ptr<BareWebSocketServer::Stream>& stream,
          const std::shared_ptr<beast::flat_buffer>& buffer) {
    stream->async_read(*buffer, [stream, buffer](const beast::error_code& error, std::size_t) {
        if (error) return;
        stream->text(true);
        stream->async_write(buffer->data(),
                            [stream, buffer](const beast::error_code& failed, std::size_t) {
                                if (failed) return;
                                buffer->consume(buffer->size());
                                echo(stream, buffer);
                            });
    });
}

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
        Caller caller(port);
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
                               [](std::shared_ptr<BareWebSocketServer::Stream> stream) {
                                   echo(stream, std::make_shared<beast::flat_buffer>());
                               });
    Caller caller(server.port());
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
