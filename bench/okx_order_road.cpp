// The order road end to end against the local OKX venue: an OKX adapter run as the product runs
// it, a robot on its IPN endpoint, 1000 limit orders sent at random moments, each timed from the
// robot's PlaceOrder to the venue's receipt of the "order" request (venue_ counters) and to the
// robot's receipt of Broadcast_OrderAccepted (accepted_ counters, and the time shown);
// "order_road_late_rest" is the same road while every REST answer of the venue comes 100 ms late;
// "order_road_with_50000_ended_orders" the same road while the registry holds 50,000 orders that
// ended; "idle_worker" and "idle_worker_with_50000_ended_orders" the worker thread's processor
// time over 20 s while no order is sent, without and with those ended orders. Without and with
// them too (snapshot_road.hpp): "order_road_beside_connections", the road while other clients
// connect and take their snapshot one after another; "rise_after_login", from the private
// connection's new login after a drop to the robot's Broadcast_ExchangeOperative 1; "snapshot",
// the time and size of one connecting client's snapshot.
#include <benchmark/benchmark.h>

#include "okx_local_run_parts.hpp"
#include "running_order_road.hpp"
#include "snapshot_road.hpp"

namespace {

[[maybe_unused]] const bool registered =
    tavro::bench::register_order_road<tavro::bench::OkxLocalRun>() &&
    tavro::bench::register_road_with_ended_orders<tavro::bench::OkxLocalRun>() &&
    tavro::bench::register_snapshot_cases<tavro::bench::OkxLocalRun>();

}  // namespace

BENCHMARK_MAIN();
