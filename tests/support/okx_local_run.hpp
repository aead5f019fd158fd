#pragma once

#include <cstdint>

#include "support/okx_venue.hpp"

namespace tavro::test {

// The local OKX venue as the local run scripts it, for the venue program and for the benchmarks
// that run an adapter against the same venue.

// Lists a small fixed set of instruments (ETH-USD-SWAP, ETH-USDT-SWAP and ETH-USDT), answers the
// account configuration, the bills, the funding history and the venue's clock, and trades every
// instrument listed for an account of 10000 USDT and 5 ETH.
void script_okx_local_run(OkxVenue& venue);

// One round of the local run's market: the books of the traded instruments move around a slowly
// moving price (filling the orders they cross), then the market data of every subscribed
// instrument goes out.
void move_okx_local_market(OkxVenue& venue, std::int64_t round);

}  // namespace tavro::test
