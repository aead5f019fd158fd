// The reading part of the Bybit adapter's market-data road, in process: one order-book frame
// opened and read whole into plain values, then written into the book, for the three frames the
// venue sends most (an orderbook.1 snapshot, an orderbook.50 delta of three levels on a full
// book, a 50-level snapshot), and the opening of the venue's documented snapshot alone. Each
// reports the median and the 99th percentile of its frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/bybit/book_update.hpp"
#include "adapters/bybit/market_data_parse.hpp"
#include "adapters/venue_frame.hpp"
#include "foundation/orderbook.hpp"
#include "support/fixture_reader.hpp"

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

void report(benchmark::State& state, std::vector<double> nanoseconds, const std::string& name) {
    if (nanoseconds.empty()) return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters[name + "_median_us"] = nanoseconds[nanoseconds.size() / 2] / 1000;
    state.counters[name + "_p99_us"] = nanoseconds[nanoseconds.size() * 99 / 100] / 1000;
}

double nanoseconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::nano>(end - start).count();
}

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

// The delta lands on a book a 50-level snapshot filled: one level replaced a side and one
// inserted on the asks, as a busy book moves.
void bybit_orderbook50_delta(benchmark::State& state) {
    tavro::Orderbook book;
    PublicFrame snapshot;
    read_public_frame(book_frame("snapshot", 50, 50, 0), snapshot);
    apply_book_update(book, snapshot.book);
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
    read_and_apply(state, texts, book);
}
BENCHMARK(bybit_orderbook50_delta)->Unit(benchmark::kNanosecond);

void bybit_orderbook50_snapshot(benchmark::State& state) {
    tavro::Orderbook book;
    read_and_apply(state, frames("snapshot", 50, 50), book);
}
BENCHMARK(bybit_orderbook50_snapshot)->Unit(benchmark::kNanosecond);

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
