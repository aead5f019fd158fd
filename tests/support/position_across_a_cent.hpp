#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "adapters/server.hpp"

namespace tavro::test {

// A linear position whose entry price moves within a cent, as a venue reports it, and its
// unrealised profit at the best price (bid for a long, ask for a short).
struct PositionAcrossACent {
    std::string name;
    double position;
    double contract_size;
    double first_entry;
    double entry;
    double best_bid;
    double best_ask;
    double upl;
};

void PrintTo(const PositionAcrossACent& held, std::ostream* os);

// The cases of every venue that reckons the profit at the best price from the adapter's fields.
std::vector<PositionAcrossACent> positions_across_a_cent();

// Sets the position, the contract size, the first entry price and then the second, and the best
// levels of the book, as the venue's records and book would.
void hold_position(adapters::Server& server, const PositionAcrossACent& held);

}  // namespace tavro::test
