#include "adapters/mexc/position_records.hpp"

#include <limits>

#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

PositionRecord read_position_record(element entry) {
    object position;
    if (entry.get_object().get(position)) {
        throw tavro::exception("A position is no JSON object", "");
    }
    PositionRecord record;
    record.symbol = string_if_present(position, "symbol").value_or("");
    record.size = number_member(position, "holdVol");
    // The venue writes the size unsigned and the side apart.
    const auto type = number_if_present(position, "positionType");
    if (type && *type == 2 && record.size != 0) record.size = -record.size;
    record.entry_price = number_member(position, "openAvgPrice");
    record.liquidation_price = number_member(position, "liquidatePrice");
    record.unrealised_profit = number_if_present(position, "unRealizedPnl")
                                   .value_or(std::numeric_limits<double>::quiet_NaN());
    return record;
}

}  // namespace tavro::adapters::mexc
