#pragma once

// What the order-book benchmarks share: the median and 99th percentile of per-frame times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace tavro::bench
