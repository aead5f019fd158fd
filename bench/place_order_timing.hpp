#pragma once

// What the place-order benchmarks share: a silenced console and the timing of an IPN PlaceOrder
// frame through the command handler and one worker cycle up to the venue's request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipn/event.hpp"

namespace tavro::bench {

// The console's lines (several per order) would measure the terminal, not the road. Made before
// the road, so that it outlives the connection threads that write to the console.
struct SilentConsole {
    SilentConsole() : original(std::cout.rdbuf(sink.rdbuf())) {}
    ~SilentConsole() { std::cout.rdbuf(original); }
    std::ostringstream sink;
    std::streambuf* original;
};

inline void report_percentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double fraction) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(fraction * samples.size()))];
    };
    state.counters["median_us"] = at(0.5) * 1e6;
    state.counters["p99_us"] = at(0.99) * 1e6;
}

// `road` offers place_order_frame(number), `adapter`, the count `received` of requests the venue
// has had, and forget_orders(); `wait_for_request(before)` is false when no request came.
template <typename Road, typename Wait>
void place_orders(benchmark::State& state, Road& road, Wait wait_for_request) {
    std::vector<double> samples;
    int number = 0;
    for (auto _ : state) {
        const std::string frame = road.place_order_frame(++number);
        const int before = road.received.load();
        const auto start = std::chrono::steady_clock::now();
        road.adapter->on_place_order(nullptr, nullptr, std::make_shared<ipn::RawEvent>(frame));
        road.adapter->worker_cycle();
        if (!wait_for_request(before)) {
            state.SkipWithError("the venue received no request");
            break;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(spent.count());
        samples.push_back(spent.count());
        road.forget_orders();
    }
    report_percentiles(state, samples);
}

// Waits for the venue's count of requests to pass `before`; false after 15 s.
template <typename Road>
bool request_arrived(Road& road, int before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (road.received.load() == before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace tavro::bench
