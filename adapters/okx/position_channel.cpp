#include <limits>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/position_record.hpp"

namespace tavro::adapters {

void OkxServer::handle_positions(okx::Frame& frame) {
    const auto open_positions =
        okx::read_position_records(frame.data, [this](const okx::PositionRecord& record) {
            apply_position_record(record, time_point::max());
        });
    opened_pos_qty.set(static_cast<double>(open_positions));
}

void OkxServer::apply_position_record(const okx::PositionRecord& record, time_point asked) {
    const auto current = instrument.load();
    if (!current || current->ticker != record.instrument_id) return;
    if (record.one_side_of_two) {
        // An account switched to long/short mode while running: the position is shown unknown
        // rather than as one side of it.
        constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();
        position.set_if_set_before(ContractQuantity(UNKNOWN), asked);
        entry_price.set_if_set_before(UsdAmount(UNKNOWN), asked);
        liquidation_price.set_if_set_before(UsdAmount(UNKNOWN), asked);
        upl_mark.set_if_set_before(AssetAmount(UNKNOWN), asked);
        return;
    }
    position.set_if_set_before(ContractQuantity(record.quantity), asked);
    entry_price.set_if_set_before(UsdAmount(record.entry_price), asked);
    liquidation_price.set_if_set_before(UsdAmount(record.liquidation_price), asked);
    upl_mark.set_if_set_before(AssetAmount(record.unrealised_profit), asked);
}

}  // namespace tavro::adapters
