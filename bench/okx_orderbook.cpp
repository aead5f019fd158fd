// The market-data road of the OKX adapter for one books5 frame (5 levels a side, OKX's own
// format): in process, from the venue client's message hook to the Broadcast_Orderbook text
// handed to the IPN server, with the split of that road into its stages and the reading of the
// venue's example frame alone; and end to end on loopback, from the local venue's push over TLS
// to an IPN client receiving the broadcast over TLS, beside a bare relay of the same frames
// through two Beast TLS WebSocket hops. The timed roads report the median and the 99th
// percentile of their frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "adapters/book_levels.hpp"
#include "adapters/json_structure.hpp"
#include "adapters/okx/exact_books5.hpp"
#include "adapters/okx/market_data_parse.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "book_road_timing.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/orderbook_codec.hpp"
#include "ipn/websocket_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/okx_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/tls_websocket_test_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tavro::adapters::OkxServer;

const std::string INSTRUMENT_ID = "BTC-USD-SWAP:INVERSE";
const std::string PUBLIC_PATH = "/ws/v5/public";

// Frames whose sizes differ, so that every one changes the book and is broadcast.
std::vector<std::string> books5_frames(int count) {
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i) {
        std::string asks;
        std::string bids;
        for (int level = 0; level < 5; ++level) {
            const std::string separator = level == 0 ? "" : ",";
            asks += separator + "[\"" + std::to_string(43001 + level) + ".5\",\"" +
                    std::to_string(100 + i + level) + "\",\"0\",\"" + std::to_string(level + 1) +
                    "\"]";
            bids += separator + "[\"" + std::to_string(43000 - level) + ".5\",\"" +
                    std::to_string(200 + i + level) + "\",\"0\",\"" + std::to_string(level + 2) +
                    "\"]";
        }
        frames.push_back(
            R"({"arg":{"channel":"books5","instId":"BTC-USD-SWAP"},"data":[{"asks":[)" + asks +
            R"(],"bids":[)" + bids + R"(],"instId":"BTC-USD-SWAP","ts":")" +
            std::to_string(1700000000000 + i) + R"(","seqId":)" + std::to_string(123456 + i) +
            "}]}");
    }
    return frames;
}

// The venue's own books5 example (the OKX test fixture books5.json) without its source line;
// empty when the fixture cannot be read.
std::string books5_example() {
    std::ifstream file(std::string(TAVRO_OKX_FIXTURES) + "/books5.json");
    std::string line;
    std::string text;
    while (std::getline(file, line)) {
        if (line.rfind('#', 0) != 0) text += line;
    }
    return text;
}

void report(benchmark::State& state, std::vector<double> nanoseconds,
            const std::string& name = "") {
    if (nanoseconds.empty()) return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const std::string prefix = name.empty() ? "" : name + "_";
    state.counters[prefix + "median_us"] = nanoseconds[nanoseconds.size() / 2] / 1000;
    state.counters[prefix + "p99_us"] = nanoseconds[nanoseconds.size() * 99 / 100] / 1000;
}

double nanoseconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// An adapter with its instruments and registry, its clients addressed to `venue` when given.
struct Adapter {
    explicit Adapter(const tavro::test::TestCertificate& certificate,
                     const tavro::test::OkxVenue* venue = nullptr)
        : folder(tavro::test::make_temporary_folder("tavro-bench-okx-")),
          port(tavro::test::free_port()) {
        nlohmann::json settings = {{"ticker", INSTRUMENT_ID}};
        if (venue != nullptr) {
            settings["EG_rest_api"] = venue->rest_address();
            settings["EG_websocket_public_api"] = venue->public_address();
            settings["EG_websocket_private_api"] = venue->private_address();
        }
        std::ofstream(folder / "configuration.json") << settings.dump();
        server = std::make_unique<OkxServer>(
            port, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
            certificate.private_key_file());
        server->public_api_client.verbose = false;
        auto instrument = std::make_shared<tavro::Instrument>(INSTRUMENT_ID, "BTC-USD-SWAP", 0.1, 1,
                                                              tavro::ContractType::inverse, "BTC");
        instrument->instrument_family = "BTC-USD";
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(instrument);
        }
        server->instrument.store(instrument);
    }
    ~Adapter() {
        server->public_api_client.disconnect("done");
        server->public_api_client.wait_for_ready();
        server->ipn_server->stop();
        server.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::uint16_t port;
    std::unique_ptr<OkxServer> server;
};

void okx_books5_in_process(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    const std::vector<std::string> frames = books5_frames(64);
    std::vector<double> times;
    times.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& frame = frames[next++ % frames.size()];
        const auto start = Clock::now();
        adapter.server->public_api_client.notify_message(frame);
        times.push_back(nanoseconds_between(start, Clock::now()));
    }
    {
        std::lock_guard lock(adapter.server->orderbook_mutex);
        if (adapter.server->last_orderbook_payload.empty())
            state.SkipWithError("nothing broadcast");
    }
    report(state, std::move(times));
}
BENCHMARK(okx_books5_in_process)->Unit(benchmark::kNanosecond);

// Opening the venue's example frame: its copy, the parser's index and the check of its structure.
void okx_books5_open(benchmark::State& state) {
    const std::string frame = books5_example();
    if (frame.empty()) return state.SkipWithError("no books5 fixture");
    for (auto _ : state) {
        tavro::adapters::okx::Frame opened(frame);
        benchmark::DoNotOptimize(opened.error);
    }
}
BENCHMARK(okx_books5_open)->Unit(benchmark::kNanosecond);

// The check of the structure alone, which the opening runs after the parser's index.
void okx_books5_structure_check(benchmark::State& state) {
    const std::string frame = books5_example();
    if (frame.empty()) return state.SkipWithError("no books5 fixture");
    for (auto _ : state) benchmark::DoNotOptimize(tavro::adapters::is_well_formed(frame));
}
BENCHMARK(okx_books5_structure_check)->Unit(benchmark::kNanosecond);

// The same opening, then okx::read_book_snapshot over its element: less okx_books5_open, the
// reading of the levels alone.
void okx_books5_read_snapshot(benchmark::State& state) {
    const std::string frame = books5_example();
    if (frame.empty()) return state.SkipWithError("no books5 fixture");
    tavro::adapters::okx::BookSnapshot snapshot;
    for (auto _ : state) {
        tavro::adapters::okx::Frame opened(frame);
        simdjson::ondemand::array data = opened.document["data"].get_array();
        for (auto element : data)
            tavro::adapters::okx::read_book_snapshot(element.value(), snapshot);
        benchmark::DoNotOptimize(snapshot.asks.data());
    }
    if (snapshot.asks.size() != 5 || snapshot.bids.size() != 5) state.SkipWithError("misread");
}
BENCHMARK(okx_books5_read_snapshot)->Unit(benchmark::kNanosecond);

// One frame of okx_books5_in_process taken apart into the steps the adapter composes (see
// tavro::bench::time_road_split): parse (the frame read in its exact layout, as the dispatcher
// first tries; else opened, "data" found and the element read), book update (both sides
// replaced), encode and hand-off. What the road takes beyond them is the dispatch: the
// keep-alive time, the frame's classification and the book's time.
void okx_books5_split(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    OkxServer& server = *adapter.server;
    server.ipn_server->run();
    tavro::adapters::okx::BookSnapshot snapshot;
    tavro::bench::time_road_split(
        state, server, books5_frames(64),
        [&snapshot](const std::string& frame) {
            if (tavro::adapters::okx::read_exact_books5(frame, snapshot)) return;
            tavro::adapters::okx::Frame opened(frame);
            simdjson::ondemand::array data = opened.document["data"].get_array();
            for (auto element : data) {
                tavro::adapters::okx::read_book_snapshot(element.value(), snapshot);
            }
        },
        [&] {
            const auto ts = static_cast<std::uint64_t>(snapshot.ts);
            tavro::adapters::replace_levels(server.orderbook.asks, snapshot.asks, ts);
            tavro::adapters::replace_levels(server.orderbook.bids, snapshot.bids, ts);
        });
}
BENCHMARK(okx_books5_split)->Unit(benchmark::kNanosecond);

// Counts the order-book frames an IPN-side client receives and lets the sender wait for each.
class Receiver {
public:
    explicit Receiver(const std::string& address, const std::string& prefix)
        : client(address), wanted(prefix) {
        client.verbose = false;
        client.on_message = [this](tavro::ipn::WebSocketClient*, const std::string& text) {
            if (text.rfind(wanted, 0) != 0) return;
            std::lock_guard lock(mutex);
            ++received;
            arrived.notify_all();
        };
        client.connect();
        while (client.state != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Receiver() {
        client.disconnect("done");
        client.wait_for_ready();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return received;
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(15), [&] { return received >= count; });
    }

    tavro::ipn::WebSocketClient client;

private:
    std::string wanted;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t received = 0;
};

constexpr int LOOPBACK_FRAMES = 3000;

// Sends each frame once the previous has arrived and times its way.
template <typename Send>
void time_frames(benchmark::State& state, Receiver& receiver, Send send) {
    const std::vector<std::string> frames = books5_frames(64);
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < LOOPBACK_FRAMES; ++i) {
            const std::size_t before = receiver.count();
            const auto start = Clock::now();
            send(frames[i % frames.size()]);
            if (!receiver.wait_for(before + 1)) {
                state.SkipWithError("a frame was lost");
                return;
            }
            times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }
    report(state, std::move(times));
}

// Every client of the run trusts the test authority.
void trust(const tavro::test::TestCertificate& certificate) {
    ::setenv("SSL_CERT_FILE", certificate.ca_file().c_str(), 1);
}

void okx_books5_loopback_adapter(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    trust(certificate);
    tavro::test::OkxVenue venue(certificate);
    Adapter adapter(certificate, &venue);
    adapter.server->ipn_server->run();
    adapter.server->public_api_client.connect();
    while (venue.subscriptions(PUBLIC_PATH).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Receiver receiver(
        "wss://localhost:" + std::to_string(adapter.port) + "/",
        "@" + std::to_string(tavro::ipn::adapters::Broadcast_Orderbook::topic) + '\x1C');
    time_frames(state, receiver,
                [&venue](const std::string& frame) { venue.push(PUBLIC_PATH, frame); });
}
BENCHMARK(okx_books5_loopback_adapter)->Iterations(1)->Unit(benchmark::kMillisecond);

void okx_books5_loopback_bare_relay(benchmark::State& state) {
    tavro::test::TestCertificate certificate;
    trust(certificate);
    tavro::test::TlsWebSocketTestServer first_hop(certificate);
    tavro::test::TlsWebSocketTestServer second_hop(certificate);
    tavro::ipn::WebSocketClient relay(first_hop.address("/ws/v5/public"));
    relay.verbose = false;
    std::shared_ptr<tavro::test::TlsWebSocketTestServer::Connection> outgoing;
    Receiver receiver(second_hop.address("/"), "{");
    second_hop.wait_for_connections(1);
    outgoing = second_hop.connection(0);
    relay.on_message = [&outgoing](tavro::ipn::WebSocketClient*, const std::string& text) {
        outgoing->send(text);
    };
    relay.connect();
    first_hop.wait_for_connections(1);
    auto incoming = first_hop.connection(0);
    time_frames(state, receiver, [&incoming](const std::string& frame) { incoming->send(frame); });
    relay.disconnect("done");
    relay.wait_for_ready();
}
BENCHMARK(okx_books5_loopback_bare_relay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
