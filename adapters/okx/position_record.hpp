#pragma once

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <string>

// One record of the venue's positions list, as the positions channel pushes it and the
// positions request answers it.
namespace tavro::adapters::okx {

struct PositionRecord {
    std::string instrument_id;
    // Contracts, signed: never NaN.
    double quantity = 0;
    // NaN when the venue leaves it empty; never negative.
    double entry_price = 0;
    // 0 when the venue leaves it empty.
    double unrealised_profit = 0;
    // NaN when the venue leaves it empty; never negative.
    double liquidation_price = 0;
    // Set when "posSide" is "long" or "short": a record of the long/short position mode, whose
    // quantity tells no side.
    bool one_side_of_two = false;
};

// What the venue lists for a position of no contracts: "pos" "0" and the prices and profit
// empty.
PositionRecord flat_position(const std::string& instrument_id);

// Reads and checks every member before returning. A missing member raises std::runtime_error
// naming it; a value of the wrong type, an unreadable number or a negative price raises
// simdjson's error.
PositionRecord read_position_record(simdjson::ondemand::value element);

}  // namespace tavro::adapters::okx

namespace tavro::adapters::okx {

// Reads a positions list in order, handing each record to `apply` as soon as it is read, and
// returns how many records hold a non-zero quantity, whatever their instrument. A list that is
// not an array, or an element that is not a record, raises the missing "instId" error; a failing
// record ends the reading, the records before it having been applied.
std::size_t read_position_records(simdjson::simdjson_result<simdjson::ondemand::array> records,
                                  const std::function<void(const PositionRecord&)>& apply);

}  // namespace tavro::adapters::okx
