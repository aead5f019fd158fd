#include "adapters/okx/funding_trades_parse.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::handle_funding_rate(okx::Frame& frame) {
    if (frame.data.error()) okx::throw_missing_field("instId", "funding-rate");
    const std::shared_ptr<Instrument> current = instrument.load();
    const std::string* ticker = current ? &current->ticker : nullptr;
    for (auto element : frame.data.value_unsafe()) {
        const auto rates = okx::read_funding_record(element.value(), ticker);
        // A record of another instrument ends the push.
        if (!rates) return;
        first_funding_rate.set(PercentAmount(rates->current));
        second_funding_rate.set(PercentAmount(rates->next));
    }
}

void OkxServer::handle_trades(okx::Frame& frame) {
    if (frame.data.error()) okx::throw_missing_field("px", "trades");
    for (auto element : frame.data.value_unsafe()) {
        const okx::PublicTrade trade = okx::read_trade_record(element.value());
        notify_trade(now(), AssetAmount(trade.price), ContractQuantity(trade.quantity));
    }
}

}  // namespace tavro::adapters
