#pragma once

// What the order-book benchmarks share: the median and 99th percentile of per-frame times, and
// the split of a book frame's road into its steps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "adapters/server.hpp"
#include "ipn/ipn_server.hpp"

namespace tavro::bench {

using SteadyClock = std::chrono::steady_clock;

inline double nanoseconds_between(SteadyClock::time_point start, SteadyClock::time_point end) {
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// Sets the counters "<name>_median_us" and "<name>_p99_us" of the times, in nanoseconds.
inline void report(benchmark::State& state, std::vector<double> nanoseconds,
                   const std::string& name) {
    if (nanoseconds.empty()) return;
    std::sort(nanoseconds.begin(), nanoseconds.end());
    state.counters[name + "_median_us"] = nanoseconds[nanoseconds.size() / 2] / 1000;
    state.counters[name + "_p99_us"] = nanoseconds[nanoseconds.size() * 99 / 100] / 1000;
}

// Hands the texts in turn to `handle`, one a benchmark iteration, and reports the time of each
// under `name`.
template <typename Handle>
void time_each_frame(benchmark::State& state, const std::vector<std::string>& texts,
                     const std::string& name, Handle&& handle) {
    std::vector<double> times;
    times.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        const auto start = SteadyClock::now();
        handle(text);
        times.push_back(nanoseconds_between(start, SteadyClock::now()));
    }
    report(state, std::move(times), name);
}

// The road of each text taken apart into the steps the adapter composes, each timed on its own
// and reported as "parse", "book_update", "encode" and "hand_off": `parse(text)` reads the frame
// into plain values; `update()` writes them into the adapter's book, under its lock; encode is
// Server::encode_orderbook, told what `levels()` returns when given (the gate, the payload written
// where the book changed and compared with the last one sent); the hand-off,
// Server::hand_off_orderbook, makes the frame and gives it to the IPN server, which must serve
// (with no client: it queues the frame and wakes an I/O thread, as in service). What the whole road
// takes beyond these is the frame's dispatch.
template <typename Parse, typename Update>
void time_road_split(benchmark::State& state, adapters::Server& server,
                     const std::vector<std::string>& texts, Parse&& parse, Update&& update,
                     const std::function<adapters::Server::BookLevels()>& levels = {}) {
    std::vector<double> parse_times, update_times, encode_times, hand_off_times;
    for (auto* times : {&parse_times, &update_times, &encode_times, &hand_off_times}) {
        times->reserve(1 << 20);
    }
    std::size_t next = 0;
    std::size_t sent = 0;
    for (auto _ : state) {
        const std::string& text = texts[next++ % texts.size()];
        const auto start = SteadyClock::now();
        parse(text);
        const auto parsed = SteadyClock::now();
        {
            std::lock_guard lock(server.orderbook_mutex);
            update();
        }
        const auto updated = SteadyClock::now();
        SteadyClock::time_point encoded;
        {
            std::lock_guard lock(server.orderbook_mutex);
            const bool send = server.encode_orderbook(
                levels ? levels() : adapters::Server::BookLevels::may_have_changed);
            encoded = SteadyClock::now();
            if (send) {
                server.hand_off_orderbook();
                ++sent;
            }
        }
        const auto handed = SteadyClock::now();
        parse_times.push_back(nanoseconds_between(start, parsed));
        update_times.push_back(nanoseconds_between(parsed, updated));
        encode_times.push_back(nanoseconds_between(updated, encoded));
        hand_off_times.push_back(nanoseconds_between(encoded, handed));
    }
    if (sent == 0) state.SkipWithError("nothing sent");
    report(state, std::move(parse_times), "parse");
    report(state, std::move(update_times), "book_update");
    report(state, std::move(encode_times), "encode");
    report(state, std::move(hand_off_times), "hand_off");
}

}  // namespace tavro::bench
