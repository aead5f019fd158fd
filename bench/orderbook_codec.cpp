// Encoding and decoding of a 25-by-25-level order book, the encoder against a plain one that
// writes the same bytes with one snprintf("%f") per number, and the adapter's writer of the
// levels on a book that changes little, much or not at all.

#include "ipn/orderbook_codec.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/orderbook.hpp"
#include "ipn/orderbook_payload.hpp"

namespace {

using tavro::Orderbook;
using tavro::ipn::adapters::Broadcast_Orderbook;

Orderbook make_book() {
    Orderbook book;
    for (int level = 0; level < 25; ++level) {
        const double ask = 43125.1 + 0.1 * level;
        const double bid = 43125.0 - 0.1 * level;
        book.asks[ask] = {ask, 0.125 + 1.37 * level, static_cast<std::uint64_t>(1 + level % 7)};
        book.bids[bid] = {bid, 2.5 / (level + 1), static_cast<std::uint64_t>(3 + level % 5)};
    }
    return book;
}

void append_printf(std::string& text, double value) {
    char number[400];
    const int length = std::snprintf(number, sizeof number, "%f", value);
    text.append(number, static_cast<std::size_t>(length));
}

template <typename Side>
void append_side_printf(std::string& text, const Side& side) {
    std::size_t written = 0;
    for (const auto& [key, line] : side) {
        if (written++ == Broadcast_Orderbook::MAX_LEVELS) break;
        if (written > 1) text += '\x1E';
        append_printf(text, line.price);
        text += '\x1F';
        append_printf(text, line.size);
        text += '\x1F';
        text += std::to_string(line.count);
    }
}

std::string encode_with_printf(const Orderbook& book, long long milliseconds) {
    std::string text;
    text.reserve(4096);
    append_side_printf(text, book.asks);
    text += '\x1D';
    append_side_printf(text, book.bids);
    text += '\x1D';
    text += std::to_string(milliseconds);
    return text;
}

long long now_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void BM_Encode(benchmark::State& state) {
    const Broadcast_Orderbook event(make_book());
    for (auto _ : state) benchmark::DoNotOptimize(event.payload());
}
BENCHMARK(BM_Encode);

// The adapter's writer of the levels on a 25-by-25-level book that changes between calls as the
// argument says: 0 not at all, 1 the best bid's size, 2 every level's size and time (a snapshot
// of the same prices).
void BM_WriterUpdate(benchmark::State& state) {
    Orderbook book = make_book();
    tavro::ipn::adapters::OrderbookPayloadWriter writer;
    writer.update(book);
    double size = 1;
    std::uint64_t time = 1;
    for (auto _ : state) {
        size += 0.001;
        ++time;
        if (state.range(0) == 1) book.bids.begin()->second.size = size;
        if (state.range(0) == 2) {
            for (auto& [price, line] : book.asks) line = {price, size + price / 1e6, time};
            for (auto& [price, line] : book.bids) line = {price, size + price / 1e6, time};
        }
        writer.update(book);
        benchmark::DoNotOptimize(&writer);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriterUpdate)->Arg(0)->Arg(1)->Arg(2);

void BM_EncodeWithSnprintf(benchmark::State& state) {
    const Orderbook book = make_book();
    for (auto _ : state) benchmark::DoNotOptimize(encode_with_printf(book, now_milliseconds()));
}
BENCHMARK(BM_EncodeWithSnprintf);

void BM_Decode(benchmark::State& state) {
    const auto raw = Broadcast_Orderbook(make_book()).raw_event();
    for (auto _ : state) {
        Broadcast_Orderbook event;
        event.parse(raw);
        benchmark::DoNotOptimize(event.orderbook);
    }
}
BENCHMARK(BM_Decode);

// Prints the usual table and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations == 0) continue;
            const double nanoseconds = run.GetAdjustedRealTime();
            if (run.benchmark_name() == "BM_Encode") encode = nanoseconds;
            if (run.benchmark_name() == "BM_EncodeWithSnprintf") encode_with_snprintf = nanoseconds;
            if (run.benchmark_name() == "BM_Decode") decode = nanoseconds;
        }
    }

    double encode = 0;
    double encode_with_snprintf = 0;
    double decode = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (Broadcast_Orderbook(make_book(), [] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(1));
        }).payload() != encode_with_printf(make_book(), 1)) {
        std::fprintf(stderr, "the two encoders write different bytes\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.encode > 0 && reporter.encode_with_snprintf > 0) {
        std::printf("encode 25x25: %.0f ns/op, snprintf encoder: %.0f ns/op, %.1f times faster\n",
                    reporter.encode, reporter.encode_with_snprintf,
                    reporter.encode_with_snprintf / reporter.encode);
    }
    if (reporter.decode > 0) std::printf("decode 25x25: %.0f ns/op\n", reporter.decode);
    benchmark::Shutdown();
    return 0;
}
