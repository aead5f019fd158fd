#pragma once

// The running order road (running_order_road.hpp) beside live orders that the venue answers
// about late: 200 limit orders rest at the venue and in the registry, and the venue's answers on
// its order lists and order queries go out 100 ms late. Timed with a check of those orders kept
// in flight on the adapter's order-check thread, or with none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "adapters/server.hpp"
#include "running_order_road.hpp"

namespace tavro::bench {

constexpr int LIVE_ORDERS = 200;
constexpr std::chrono::milliseconds QUERY_DELAY{100};

// Keeps a check of the registry's orders in flight: whenever no round is in flight, the orders
// are marked for a check as after a login, and the worker is woken so that the round starts at
// once rather than after its pause. Notes how many rounds it asked for and how often, looking
// every millisecond, it found one in flight.
class CheckKeeper {
public:
    explicit CheckKeeper(adapters::Server& adapter)
        : thread([this, &adapter] {
              while (!stopping.load()) {
                  if (adapter.order_check_in_flight()) {
                      ++in_flight;
                  } else {
                      adapter.reconcile_orders_after_login(
                          adapters::Server::ReconciledConnection::order_requests);
                      adapter.wake_worker();
                      ++rounds;
                      wait_for_round(adapter);
                  }
                  ++looks;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

    ~CheckKeeper() {
        stopping = true;
        thread.join();
    }

    CheckKeeper(const CheckKeeper&) = delete;
    CheckKeeper& operator=(const CheckKeeper&) = delete;

    // The share of the looks that found a round in flight.
    double in_flight_share() const {
        return looks.load() == 0 ? 0 : static_cast<double>(in_flight.load()) / looks.load();
    }

    std::atomic<long> rounds{0};

private:
    // Until the worker has started the round asked for, or for a second.
    void wait_for_round(adapters::Server& adapter) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!adapter.order_check_in_flight() && !stopping.load() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    std::atomic<bool> stopping{false};
    std::atomic<long> looks{0};
    std::atomic<long> in_flight{0};
    std::thread thread;
};

// `Parts` as running_order_road.hpp describes it, and `order_query_paths`: the venue's paths of
// its order lists and order queries.
template <typename Parts>
void time_order_road_beside_live_orders(benchmark::State& state, bool check_in_flight) {
    RunningOrderRoad<Parts> road;
    for (const char* path : Parts::order_query_paths) road.venue.set_rest_delay(path, QUERY_DELAY);
    for (int number = 1; number <= LIVE_ORDERS; ++number) {
        if (!road.place("L" + std::to_string(number))) {
            state.SkipWithError("a live order was not accepted");
            return;
        }
    }
    std::optional<CheckKeeper> keeper;
    if (check_in_flight) keeper.emplace(*road.adapter);
    time_order_road(state, road, "A");
    if (keeper) {
        state.counters["check_rounds"] = static_cast<double>(keeper->rounds.load());
        state.counters["check_in_flight_share"] = keeper->in_flight_share();
    }
}

// Registers "order_road_without_check" and "order_road_during_check", the road of `Parts` beside
// its live orders; a program calls it before its benchmarks run.
template <typename Parts>
bool register_order_road_beside_live_orders() {
    for (const bool check_in_flight : {false, true}) {
        benchmark::RegisterBenchmark(
            check_in_flight ? "order_road_during_check" : "order_road_without_check",
            [check_in_flight](benchmark::State& state) {
                time_order_road_beside_live_orders<Parts>(state, check_in_flight);
            })
            ->Iterations(ORDERS)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}

}  // namespace tavro::bench
