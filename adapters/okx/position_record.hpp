#pragma once

#include <simdjson.h>

#include <string>

// One record of the venue's positions list, as the positions channel pushes it and the
// positions request answers it.
namespace tavro::adapters::okx {

struct PositionRecord {
    std::string instrument_id;
    // Contracts, signed: never NaN.
    double quantity = 0;
    // NaN when the venue leaves it empty.
    double entry_price = 0;
    // 0 when the venue leaves it empty.
    double unrealised_profit = 0;
    // NaN when the venue leaves it empty.
    double liquidation_price = 0;
};

// Reads and checks every member before returning. A missing member raises std::runtime_error
// naming it; a value of the wrong type or an unreadable number raises simdjson's error.
PositionRecord read_position_record(simdjson::ondemand::value element);

}  // namespace tavro::adapters::okx
