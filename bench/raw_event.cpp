// Parsing and writing IPN frames: a short command frame and an order-book frame.

#include <benchmark/benchmark.h>

#include <string>

#include "foundation/orderbook.hpp"
#include "ipn/event.hpp"
#include "ipn/orderbook_codec.hpp"

namespace {

std::string orderbook_frame() {
    tavro::Orderbook book;
    for (int level = 0; level < 25; ++level) {
        const double ask = 43125.1 + 0.1 * level;
        const double bid = 43125.0 - 0.1 * level;
        book.asks[ask] = {ask, 1.5, 2};
        book.bids[bid] = {bid, 0.75, 1};
    }
    return tavro::ipn::adapters::Broadcast_Orderbook(book).raw_event()->dump();
}

const std::string SHORT_FRAME =
    "@52964\x1C"
    "A1b2C3d4\x1F"
    "123456789012\x1F"
    "Zx81LmQ0";

void BM_ParseShortFrame(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tavro::ipn::RawEvent(SHORT_FRAME));
}
BENCHMARK(BM_ParseShortFrame);

void BM_DumpShortFrame(benchmark::State& state) {
    const tavro::ipn::RawEvent event(SHORT_FRAME);
    for (auto _ : state) benchmark::DoNotOptimize(event.dump());
}
BENCHMARK(BM_DumpShortFrame);

void BM_ParseOrderbookFrame(benchmark::State& state) {
    const std::string frame = orderbook_frame();
    for (auto _ : state) benchmark::DoNotOptimize(tavro::ipn::RawEvent(frame));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ParseOrderbookFrame);

void BM_DumpOrderbookFrame(benchmark::State& state) {
    const tavro::ipn::RawEvent event(orderbook_frame());
    for (auto _ : state) benchmark::DoNotOptimize(event.dump());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event.payload.size()));
}
BENCHMARK(BM_DumpOrderbookFrame);

}  // namespace

BENCHMARK_MAIN();
