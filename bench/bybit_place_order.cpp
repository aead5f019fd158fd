// An IPN PlaceOrder frame in, the Bybit "order.create" request out: the PlaceOrder command
// handler, one worker cycle (the order automaton hands the order to the venue code, which writes
// the request and sends it on the trade channel), measured per order; the median and the 99th
// percentile are reported as counters. Two ends: the request handed to an authenticated trade
// channel without a socket (the adapter's own work), and the request received by the local venue
// over loopback TLS.
#include <benchmark/benchmark.h>

#include "bybit_road_parts.hpp"
#include "place_order_road.hpp"

namespace {

using tavro::bench::Bybit;

void place_order_handed_to_the_trade_channel(benchmark::State& state) {
    tavro::bench::place_orders_without_socket<Bybit>(state);
}
BENCHMARK(place_order_handed_to_the_trade_channel)->UseManualTime()->Unit(benchmark::kMicrosecond);

void place_order_received_by_the_venue(benchmark::State& state) {
    tavro::bench::place_orders_through_the_venue<Bybit>(state);
}
BENCHMARK(place_order_received_by_the_venue)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
