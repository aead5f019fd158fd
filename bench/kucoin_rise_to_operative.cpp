// The rise to operative of a KuCoin adapter run as the product runs it against the local KuCoin
// venue, whose leverage list answers 1.5 s late: the venue drops the trading connection, the
// adapter logs in again, and the robot sends a limit order the moment it hears
// Broadcast_ExchangeOperative 1. Each of 30 reconnects is timed from that moment to the venue's
// receipt of the "uta.order" request (venue_ counters, and the time shown), and to the moment the
// robot's connection began writing it (sent_ counters: the robot's own share). Beside it,
// "order_road_no_reconnect" is the same placement on the road with no reconnect, timed from the
// robot's PlaceOrder to the venue's receipt.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_local_run_parts.hpp"
#include "running_order_road.hpp"
#include "support/adapter_orders.hpp"

namespace {

using tavro::bench::KuCoinLocalRun;
using tavro::bench::RunningOrderRoad;
using tavro::test::KuCoinVenue;

constexpr int RECONNECTS = 30;
constexpr std::chrono::milliseconds LATE_LEVERAGE{1500};

std::string operative_frame(const char* flag) {
    return tavro::test::ipn_frame(tavro::ipn::adapters::Broadcast_ExchangeOperative::topic, flag);
}

void rise_after_trading_reconnect(benchmark::State& state) {
    RunningOrderRoad<KuCoinLocalRun> road;
    road.venue.set_rest_delay(KuCoinVenue::LEVERAGE, LATE_LEVERAGE);
    const std::string fallen = operative_frame("0");
    const std::string risen = operative_frame("1");
    std::vector<double> to_venue;
    std::vector<double> to_send;
    int number = 0;
    for (auto _ : state) {
        const std::string id = "R" + std::to_string(++number);
        const std::string accepted = tavro::test::ipn_frame(
            tavro::ipn::adapters::Broadcast_OrderAccepted::topic, id + tavro::ipn::ITEM_SEPARATOR);
        road.robot->await(fallen);
        road.robot->await(risen);
        road.robot->await(accepted);
        road.venue.drop_connections(KuCoinVenue::TRADING_PATH);
        const auto fall = road.robot->arrival(fallen, tavro::bench::ANSWER_WAIT);
        const auto rise = road.robot->arrival(risen, tavro::bench::ANSWER_WAIT);
        if (!fall || !rise) {
            state.SkipWithError("the adapter did not turn operative again");
            break;
        }
        const auto sent = road.robot->send_timed(
            tavro::test::limit_order_frame(id, KuCoinLocalRun::instrument_id, tavro::OrderSide::buy,
                                           KuCoinLocalRun::quantity, KuCoinLocalRun::price),
            tavro::bench::ANSWER_WAIT);
        const bool answered = road.robot->arrival(accepted, tavro::bench::ANSWER_WAIT).has_value();
        const auto received = road.arrivals.take(id);
        if (!sent || !answered || !received) {
            state.SkipWithError("the order placed at the rise was not accepted");
            break;
        }
        const std::chrono::duration<double> spent = *received - *rise;
        state.SetIterationTime(spent.count());
        to_venue.push_back(spent.count());
        to_send.push_back(std::chrono::duration<double>(*sent - *rise).count());
        if (!road.cancel(id)) {
            state.SkipWithError("the order placed at the rise was not cancelled");
            break;
        }
    }
    tavro::bench::report_percentiles(state, to_venue, "venue_");
    tavro::bench::report_percentiles(state, to_send, "sent_");
}
BENCHMARK(rise_after_trading_reconnect)
    ->Iterations(RECONNECTS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void order_road_no_reconnect(benchmark::State& state) {
    RunningOrderRoad<KuCoinLocalRun> road;
    road.venue.set_rest_delay(KuCoinVenue::LEVERAGE, LATE_LEVERAGE);
    tavro::bench::time_order_road(state, road, "P");
}
BENCHMARK(order_road_no_reconnect)
    ->Iterations(RECONNECTS)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
