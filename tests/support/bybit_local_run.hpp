#pragma once

#include <cstdint>

#include "support/bybit_venue.hpp"

namespace tavro::test {

// The local Bybit venue as the local run scripts it, for the venue program and for the
// benchmarks that run an adapter against the same venue.

// Pushes the records of the orders it takes on the private "order" topic; the instruments and
// the account are the venue's defaults.
void script_bybit_local_run(BybitVenue& venue);

// One round of the local run's market: the books of every instrument move around a slowly moving
// price (filling the orders they cross), then the market data of every subscribed topic goes out.
void move_bybit_local_market(BybitVenue& venue, std::int64_t round);

}  // namespace tavro::test
