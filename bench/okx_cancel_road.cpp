// The cancel road end to end against the local OKX venue: an OKX adapter run as the product runs
// it, a robot on its IPN endpoint, 1000 orders placed at random moments and cancelled, each
// cancellation timed from the robot's CancelOrder to the venue's receipt of the "cancel-order"
// request (venue_ counters, and the time shown); "cancel_road_beside_set_leverage" is the same
// road while a Set_Leverage, whose answer the venue sends 100 ms late, is in flight.
#include <benchmark/benchmark.h>

#include "okx_local_run_parts.hpp"
#include "running_cancel_road.hpp"

namespace {

[[maybe_unused]] const bool registered =
    tavro::bench::register_cancel_road<tavro::bench::OkxLocalRun>();

}  // namespace

BENCHMARK_MAIN();
