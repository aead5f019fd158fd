// The reconciliation after a login of the private connection: 200 live orders in the registry and
// on the local venue (over loopback TLS), each marked for a check by the login and asked about
// at the venue, measured from the login's marking to the last order settled by an answer. The
// REST requests one reconciliation makes are reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>

#include "okx_road_parts.hpp"
#include "place_order_road.hpp"
#include "support/adapter_orders.hpp"

namespace {

using tavro::bench::Okx;

constexpr int LIVE_ORDERS = 200;

// ETH-USD-SWAP as the venue lists it, for an account with the cash to hold every order.
const char* const INSTRUMENTS =
    R"([{"instType":"SWAP","instId":"ETH-USD-SWAP","instIdCode":10459,"tickSz":"0.01",)"
    R"("lotSz":"1","ctVal":"10","ctType":"inverse","settleCcy":"ETH","lever":"100"}])";

bool all_active(tavro::adapters::OkxServer& adapter) {
    std::lock_guard lock(adapter.orders_mutex);
    if (adapter.orders.size() != LIVE_ORDERS) return false;
    for (const auto& order : adapter.orders) {
        if (order->processing_state != tavro::OrderProcessingState::active) return false;
    }
    return true;
}

bool checks_pending(tavro::adapters::OkxServer& adapter) {
    std::lock_guard lock(adapter.orders_mutex);
    return !adapter.order_checks.empty();
}

void reconciliation_of_live_orders(benchmark::State& state) {
    tavro::bench::SilentConsole silent;
    tavro::bench::PlaceOrderRoad<Okx> road;
    road.venue.enable_trading(INSTRUMENTS, {{"ETH", 1'000'000}});
    road.adapter->instrument.load()->instrument_type = "SWAP";
    road.connected();
    for (int number = 0; number < LIVE_ORDERS; ++number) {
        tavro::test::place_order(*road.adapter, "R" + std::to_string(number), road.instrument_id,
                                 {});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!all_active(*road.adapter) && std::chrono::steady_clock::now() < deadline) {
        road.adapter->worker_cycle();
    }
    if (!all_active(*road.adapter)) {
        state.SkipWithError("the venue did not take every order");
        return;
    }

    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t before = road.venue.requests().size();
        state.ResumeTiming();
        road.adapter->reconcile_orders_after_login(
            tavro::adapters::Server::ReconciledConnection::order_requests);
        // The clock stands still: one round asks about every order, and the venue knows them all.
        road.adapter->check_venue_orders();
        state.PauseTiming();
        requests += road.venue.requests().size() - before;
        if (checks_pending(*road.adapter)) {
            state.SkipWithError("an order was left unsettled");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["requests"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
    state.counters["orders"] = LIVE_ORDERS;
}
BENCHMARK(reconciliation_of_live_orders)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
