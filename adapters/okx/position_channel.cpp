#include <limits>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/position_record.hpp"

namespace tavro::adapters {

namespace {

// A record of one side of two (an account switched to long/short mode while running) shows the
// position unknown rather than as one side of it.
okx::PositionRecord as_shown(const okx::PositionRecord& record) {
    if (!record.one_side_of_two) return record;
    constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();
    okx::PositionRecord unknown = record;
    unknown.quantity = UNKNOWN;
    unknown.entry_price = UNKNOWN;
    unknown.liquidation_price = UNKNOWN;
    unknown.unrealised_profit = UNKNOWN;
    return unknown;
}

}  // namespace

void OkxServer::handle_positions(okx::Frame& frame) {
    const auto open_positions = okx::read_position_records(
        frame.data, [this](const okx::PositionRecord& record) { apply_position_record(record); });
    opened_pos_qty.set(static_cast<double>(open_positions));
}

void OkxServer::apply_position_record(const okx::PositionRecord& record) {
    const auto current = instrument.load();
    if (!current || current->ticker != record.instrument_id) return;
    const okx::PositionRecord shown = as_shown(record);
    position.set(ContractQuantity(shown.quantity));
    entry_price.set(UsdAmount(shown.entry_price));
    liquidation_price.set(UsdAmount(shown.liquidation_price));
    upl_mark.set(AssetAmount(shown.unrealised_profit));
}

void OkxServer::answer_position_record(const okx::PositionRecord& record,
                                       const Question& question) {
    const okx::PositionRecord shown = as_shown(record);
    answer(position, ContractQuantity(shown.quantity), question);
    answer(entry_price, UsdAmount(shown.entry_price), question);
    answer(liquidation_price, UsdAmount(shown.liquidation_price), question);
    answer(upl_mark, AssetAmount(shown.unrealised_profit), question);
}

}  // namespace tavro::adapters
