#pragma once

#include <string>

#include "adapters/mexc/venue_reply.hpp"

namespace tavro::adapters::mexc {

// One position of the account as the venue writes it in the open-positions reply and in the
// position push, its size signed: a short ("positionType" 2) is negative.
struct PositionRecord {
    // Empty when the record names none.
    std::string symbol;
    double size = 0;
    double entry_price = 0;
    double liquidation_price = 0;
    // NaN when the record holds no number "unRealizedPnl".
    double unrealised_profit = 0;
};

// Reads one record; a record that is no object, lacks one of the numbers "holdVol",
// "openAvgPrice" and "liquidatePrice", holds a negative one, or a "positionType" other than 1
// (long) or 2 (short), fails with a message naming what is wrong.
PositionRecord read_position_record(element entry);

}  // namespace tavro::adapters::mexc
