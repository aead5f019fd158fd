#include "adapters/mexc/position_records.hpp"

#include <limits>

#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

constexpr double LONG = 1;
constexpr double SHORT = 2;

// Whether the record is a short: its "positionType" is 2, 1 for a long; a record without one is
// read as a long. Any other value fails, since the size's sign rests on it.
bool is_short(object position) {
    const auto type = member(position, "positionType");
    if (!type) return false;
    const auto side = number_if_present(position, "positionType");
    if (!side || (*side != LONG && *side != SHORT)) {
        throw tavro::exception(
            "Member \"positionType\" is neither 1 nor 2: " + simdjson::minify(*type), "");
    }
    return *side == SHORT;
}

}  // namespace

PositionRecord read_position_record(element entry) {
    object position;
    if (entry.get_object().get(position)) {
        throw tavro::exception("A position is no JSON object", "");
    }
    PositionRecord record;
    record.symbol = string_if_present(position, "symbol").value_or("");
    // The venue writes the size unsigned and the side apart.
    record.size = number_member(position, "holdVol", Sign::not_negative);
    if (is_short(position) && record.size != 0) record.size = -record.size;
    record.entry_price = number_member(position, "openAvgPrice", Sign::not_negative);
    record.liquidation_price = number_member(position, "liquidatePrice", Sign::not_negative);
    record.unrealised_profit = number_if_present(position, "unRealizedPnl")
                                   .value_or(std::numeric_limits<double>::quiet_NaN());
    return record;
}

}  // namespace tavro::adapters::mexc
