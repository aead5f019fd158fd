#include <limits>
#include <mutex>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/upl_formula.hpp"

namespace tavro::adapters {

void OkxServer::calc_upl_best() {
    const auto current = instrument.load();
    if (!current) {
        upl_best.set(AssetAmount(std::numeric_limits<double>::quiet_NaN()));
        return;
    }
    okx::UplInputs inputs;
    inputs.contract_type = current->contract_type;
    inputs.position = position.get().value;
    inputs.entry_price = entry_price.get().value;
    inputs.contract_size = contract_size.get().value;
    inputs.contract_value = current->contract_value;
    {
        std::lock_guard lock(orderbook_mutex);
        inputs.best_bid = orderbook.best_bid();
        inputs.best_ask = orderbook.best_ask();
    }
    upl_best.set(AssetAmount(okx::upl_at_best_price(inputs)));
}

}  // namespace tavro::adapters
