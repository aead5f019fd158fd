#pragma once

#include <cstdint>

#include "support/kucoin_venue.hpp"

namespace tavro::test {

// The local KuCoin venue as the local run moves it, for the venue program and for the benchmarks
// that run an adapter against the same venue; the instruments, the account and the trading are
// the venue's defaults.

// One round of the local run's market: the book of every instrument moves around a slowly moving
// price (filling the orders it crosses), and its book, trades, mark price and funding rate go to
// their subscribers.
void move_kucoin_local_market(KuCoinVenue& venue, std::int64_t round);

}  // namespace tavro::test
