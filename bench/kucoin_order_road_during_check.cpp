// The order road of bench_kucoin_order_road beside 200 live orders whose order lists and queries
// the local KuCoin venue answers 100 ms late: with a check of those orders kept in flight on the
// adapter's order-check thread, and with none. The check_ counters tell how many rounds were
// asked for and the share of the time one was in flight.
#include <benchmark/benchmark.h>

#include "kucoin_local_run_parts.hpp"
#include "order_check_in_flight.hpp"

namespace {

[[maybe_unused]] const bool registered =
    tavro::bench::register_order_road_beside_live_orders<tavro::bench::KuCoinLocalRun>();

}  // namespace

BENCHMARK_MAIN();
