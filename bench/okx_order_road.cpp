// The order road end to end against the local OKX venue: an OKX adapter run as the product runs
// it, a robot on its IPN endpoint, 1000 limit orders sent at random moments, each timed from the
// robot's PlaceOrder to the venue's receipt of the "order" request (venue_ counters) and to the
// robot's receipt of Broadcast_OrderAccepted (accepted_ counters, and the time shown);
// "order_road_late_rest" is the same road while every REST answer of the venue comes 100 ms late.
#include <benchmark/benchmark.h>

#include "okx_local_run_parts.hpp"
#include "running_order_road.hpp"

namespace {

[[maybe_unused]] const bool registered =
    tavro::bench::register_order_road<tavro::bench::OkxLocalRun>();

}  // namespace

BENCHMARK_MAIN();
