// The Bybit adapter's market-data road, in process, for the three frames the venue sends most (an
// orderbook.1 snapshot, an orderbook.50 delta of three levels on a full book, a 50-level
// snapshot): whole, from the public client's message hook to the Broadcast_Orderbook text handed
// to the IPN server; and its reading part apart, the frame read whole into plain values and then
// written into a book; and the opening of the venue's documented snapshot alone. Each reports the
// median and the 99th percentile of its frames. The roads are also taken apart into their steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/bybit/book_update.hpp"
#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/market_data_parse.hpp"
#include "adapters/venue_frame.hpp"
#include "book_road_timing.hpp"
#include "foundation/orderbook.hpp"
#include "support/fixture_reader.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tavro::adapters::bybit;

std::string level(double price, double size) {
    return "[\"" + std::to_string(price).substr(0, 8) + "\",\"" +
           std::to_string(size).substr(0, 5) + "\"]";
}

// `levels` asks above 16611 and bids below 16610, sizes varying with `frame`.
std::string book_frame(const std::string& type, int depth, int levels, int frame) {
    std::string asks;
    std::string bids;
    for (int i = 0; i < levels; ++i) {
        const std::string separator = i == 0 ? "" : ",";
        asks += separator + level(16611.0 + i * 0.5, 0.1 + 0.001 * ((frame + i) % 97));
        bids += separator + level(16610.0 - i * 0.5, 0.2 + 0.001 * ((frame + i) % 89));
    }
    const std::string ts = std::to_string(1672304484978 + frame);
    return R"({"topic":"orderbook.)" + std::to_string(depth) + R"(.BTCUSDT","type":")" + type +
           R"(","ts":)" + ts + R"(,"data":{"s":"BTCUSDT","b":[)" + bids + R"(],"a":[)" + asks +
           R"(],"u":)" + std::to_string(18521288 + frame) + R"(,"seq":)" +
           std::to_string(7961638724 + frame) + R"(},"cts":)" + ts + "}";
}

std::vector<std::string> frames(const std::string& type, int depth, int levels) {
    std::vector<std::string> texts;
    for (int frame = 0; frame < 64; ++frame)
        texts.push_back(book_frame(type, depth, levels, frame));
    return texts;
}

// Deltas of three levels for a book a 50-level snapshot filled: one level replaced a side and one
// inserted on the asks, as a busy book moves.
std::vector<std::string> deltas() {
    std::vector<std::string> texts;
    for (int frame = 0; frame < 64; ++frame) {
        const std::string ts = std::to_string(1672304485000 + frame);
        texts.push_back(R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":)" + ts +
                        R"(,"data":{"s":"BTCUSDT","b":[)" + level(16609.5, 0.3 + 0.001 * frame) +
                        R"(],"a":[)" + level(16611.5, 0.4 + 0.001 * frame) + "," +
                        level(16611.25, 0.5 + 0.001 * frame) + R"(],"u":)" +
                        std::to_string(18521300 + frame) + R"(,"seq":7961638800},"cts":)" + ts +
                        "}");
    }
    return texts;
}

using tavro::bench::nanoseconds_between;
using tavro::bench::report;

// Each frame read whole (parse) and then written into `book` (book_update), timed apart.
void read_and_apply(benchmark::State& state, const std::vector<std::string>& texts,
                    tavro::Orderbook& book) {
    PublicFrame frame;
    std::vector<double> parse, update;
    parse.reserve(1 << 20);
    update.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        read_public_frame(texts[next++ % texts.size()], frame);
        const auto parsed = Clock::now();
        apply_book_update(book, frame.book);
        const auto updated = Clock::now();
        parse.push_back(nanoseconds_between(start, parsed));
        update.push_back(nanoseconds_between(parsed, updated));
    }
    if (frame.kind != PublicFrameKind::book || book.asks.empty()) state.SkipWithError("misread");
    report(state, std::move(parse), "parse");
    report(state, std::move(update), "book_update");
}

void bybit_orderbook1_snapshot(benchmark::State& state) {
    tavro::Orderbook book;
    read_and_apply(state, frames("snapshot", 1, 1), book);
}
BENCHMARK(bybit_orderbook1_snapshot)->Unit(benchmark::kNanosecond);

// The deltas land on a book a 50-level snapshot filled.
void bybit_orderbook50_delta(benchmark::State& state) {
    tavro::Orderbook book;
    PublicFrame snapshot;
    read_public_frame(book_frame("snapshot", 50, 50, 0), snapshot);
    apply_book_update(book, snapshot.book);
    read_and_apply(state, deltas(), book);
}
BENCHMARK(bybit_orderbook50_delta)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_snapshot(benchmark::State& state) {
    tavro::Orderbook book;
    read_and_apply(state, frames("snapshot", 50, 50), book);
}
BENCHMARK(bybit_orderbook50_snapshot)->Unit(benchmark::kNanosecond);

// An adapter that connects nowhere, with BTCUSDT:linear selected and its book topic on `channel`
// subscribed, as the public channel's open leaves it.
struct Adapter {
    Adapter(const tavro::test::TestCertificate& certificate, const std::string& channel)
        : folder(tavro::test::make_temporary_folder("tavro-bench-bybit-")) {
        const nlohmann::json settings = {{"ticker", "BTCUSDT:linear"}, {"channel", channel}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        server = std::make_unique<tavro::adapters::BybitServer>(
            tavro::test::free_port(),
            std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
            certificate.private_key_file());
        server->public_api_client.verbose = false;
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(std::make_shared<tavro::Instrument>(
                "BTCUSDT:linear", "BTCUSDT", 0.1, 0.001, tavro::ContractType::linear, "USDT"));
        }
        server->on_public_api_client_connected(&server->public_api_client);
    }
    ~Adapter() {
        server.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<tavro::adapters::BybitServer> server;
};

// The whole road of each frame: the message hook, the frame read whole, the book written under
// its lock and the Broadcast_Orderbook text made and handed over.
void hook_to_broadcast(benchmark::State& state, const std::string& channel,
                       const std::vector<std::string>& warm_up,
                       const std::vector<std::string>& texts) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate, channel);
    auto& client = adapter.server->public_api_client;
    for (const std::string& text : warm_up) client.notify_message(text);
    tavro::bench::time_each_frame(
        state, texts, "road", [&client](const std::string& text) { client.notify_message(text); });
    {
        std::lock_guard lock(adapter.server->orderbook_mutex);
        if (adapter.server->last_orderbook_payload.empty()) state.SkipWithError("nothing sent");
    }
}

void bybit_orderbook1_snapshot_road(benchmark::State& state) {
    hook_to_broadcast(state, "orderbook.1.", {}, frames("snapshot", 1, 1));
}
BENCHMARK(bybit_orderbook1_snapshot_road)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_delta_road(benchmark::State& state) {
    hook_to_broadcast(state, "orderbook.50.", {book_frame("snapshot", 50, 50, 0)}, deltas());
}
BENCHMARK(bybit_orderbook50_delta_road)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_snapshot_road(benchmark::State& state) {
    hook_to_broadcast(state, "orderbook.50.", {}, frames("snapshot", 50, 50));
}
BENCHMARK(bybit_orderbook50_snapshot_road)->Unit(benchmark::kNanosecond);

// The road of each frame taken apart into its steps (see tavro::bench::time_road_split): the
// frame read whole, written into the book, encoded and handed to the IPN server, which serves.
void split(benchmark::State& state, const std::string& channel,
           const std::vector<std::string>& warm_up, const std::vector<std::string>& texts) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate, channel);
    auto& server = *adapter.server;
    for (const std::string& text : warm_up) server.public_api_client.notify_message(text);
    server.ipn_server->run();
    PublicFrame frame;
    tavro::bench::time_road_split(
        state, server, texts, [&frame](const std::string& text) { read_public_frame(text, frame); },
        [&] { apply_book_update(server.orderbook, frame.book); });
    server.ipn_server->stop();
}

void bybit_orderbook1_snapshot_split(benchmark::State& state) {
    split(state, "orderbook.1.", {}, frames("snapshot", 1, 1));
}
BENCHMARK(bybit_orderbook1_snapshot_split)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_delta_split(benchmark::State& state) {
    split(state, "orderbook.50.", {book_frame("snapshot", 50, 50, 0)}, deltas());
}
BENCHMARK(bybit_orderbook50_delta_split)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_snapshot_split(benchmark::State& state) {
    split(state, "orderbook.50.", {}, frames("snapshot", 50, 50));
}
BENCHMARK(bybit_orderbook50_snapshot_split)->Unit(benchmark::kNanosecond);

// Opening the venue's documented snapshot: its copy, the parser's index and the check of its
// structure, which every frame pays before it is read.
void bybit_documented_snapshot_open(benchmark::State& state) {
    const std::string text = tavro::test::read_fixture("bybit", "orderbook_snapshot.json");
    for (auto _ : state) {
        tavro::adapters::VenueFrame opened(text);
        benchmark::DoNotOptimize(opened.error);
    }
}
BENCHMARK(bybit_documented_snapshot_open)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
