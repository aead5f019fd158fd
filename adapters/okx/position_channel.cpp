#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/position_record.hpp"

namespace tavro::adapters {

void OkxServer::handle_positions(okx::Frame& frame) {
    const auto open_positions = okx::read_position_records(
        frame.data, [this](const okx::PositionRecord& record) { apply_position_record(record); });
    opened_pos_qty.set(static_cast<double>(open_positions));
}

void OkxServer::apply_position_record(const okx::PositionRecord& record) {
    const auto current = instrument.load();
    if (!current || current->ticker != record.instrument_id) return;
    position.set(ContractQuantity(record.quantity));
    entry_price.set(UsdAmount(record.entry_price));
    liquidation_price.set(UsdAmount(record.liquidation_price));
    upl_mark.set(AssetAmount(record.unrealised_profit));
}

void OkxServer::answer_position_record(const okx::PositionRecord& record,
                                       const Question& question) {
    answer(position, ContractQuantity(record.quantity), question);
    answer(entry_price, UsdAmount(record.entry_price), question);
    answer(liquidation_price, UsdAmount(record.liquidation_price), question);
    answer(upl_mark, AssetAmount(record.unrealised_profit), question);
}

}  // namespace tavro::adapters
