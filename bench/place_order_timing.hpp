#pragma once

// What the place-order benchmarks share: a silenced console and the timing of an IPN PlaceOrder
// frame through the command handler and one worker cycle up to the venue's request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/server.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::bench {

// The console's lines (several per order) would measure the terminal, not the road. Made before
// the road, so that it outlives the connection threads that write to the console.
struct SilentConsole {
    SilentConsole() : original(std::cout.rdbuf(sink.rdbuf())) {}
    ~SilentConsole() { std::cout.rdbuf(original); }
    std::ostringstream sink;
    std::streambuf* original;
};

// The PlaceOrder frame of order "B<number>": a limit buy of 2 at 2500.5 on `instrument_id`.
inline std::string place_order_frame(const std::string& instrument_id, int number) {
    Order order;
    char id[16];
    std::snprintf(id, sizeof id, "B%d", number);
    order.internal_order_id.value = id;
    order.instrument_id = instrument_id;
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 2;
    order.price.value = 2500.5;
    return ipn::RawEvent(ipn::adapters::PlaceOrder::topic, order.dump()).dump();
}

// Empties the registry, so that every placement meets the same one.
inline void forget_orders(adapters::Server& adapter) {
    std::lock_guard lock(adapter.orders_mutex);
    adapter.orders.clear();
}

// The median and the 99th percentile of `samples` (seconds) as the counters `name`median_us and
// `name`p99_us, in microseconds.
inline void report_percentiles(benchmark::State& state, std::vector<double>& samples,
                               const std::string& name = "") {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double fraction) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(fraction * samples.size()))];
    };
    state.counters[name + "median_us"] = at(0.5) * 1e6;
    state.counters[name + "p99_us"] = at(0.99) * 1e6;
    state.counters[name + "max_us"] = samples.back() * 1e6;
}

// `road` offers `instrument_id`, `adapter` and the count `received` of requests the venue has
// had; `wait_for_request(before)` is false when no request came.
template <typename Road, typename Wait>
void place_orders(benchmark::State& state, Road& road, Wait wait_for_request) {
    std::vector<double> samples;
    int number = 0;
    for (auto _ : state) {
        const std::string frame = place_order_frame(road.instrument_id, ++number);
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
        forget_orders(*road.adapter);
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
