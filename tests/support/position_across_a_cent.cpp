#include "support/position_across_a_cent.hpp"

#include <mutex>

namespace tavro::test {

void PrintTo(const PositionAcrossACent& held, std::ostream* os) { *os << held.name; }

std::vector<PositionAcrossACent> positions_across_a_cent() {
    return {
        // (2501 - 2500.009) x 100 x 0.1; the first entry would give 9.96.
        {"LongWithinACent", 100, 0.1, 2500.004, 2500.009, 2501, 2502, 9.91},
        // (2499 - 2500.004) x -100 x 0.1; the first entry would give 10.09.
        {"ShortWithinACent", -100, 0.1, 2500.009, 2500.004, 2498, 2499, 10.04},
        // (0.13 - 0.1299) x 100 x 1000; the first entry would give 660.
        {"PricedInCents", 100, 1000, 0.1234, 0.1299, 0.13, 0.1301, 10},
        // (0.005 - 0.0049) x 10 x 1000; the first entry would give 8.
        {"PricedBelowACent", 10, 1000, 0.0042, 0.0049, 0.005, 0.0051, 1},
    };
}

void hold_position(adapters::Server& server, const PositionAcrossACent& held) {
    server.position.set(adapters::Server::ContractQuantity(held.position));
    server.contract_size.set(adapters::Server::AssetAmount(held.contract_size));
    server.entry_price.set(adapters::Server::UsdAmount(held.first_entry));
    server.entry_price.set(adapters::Server::UsdAmount(held.entry));
    std::lock_guard lock(server.orderbook_mutex);
    server.orderbook.bids.clear();
    server.orderbook.asks.clear();
    server.orderbook.bids[held.best_bid] = {held.best_bid, 1, 0};
    server.orderbook.asks[held.best_ask] = {held.best_ask, 1, 0};
}

}  // namespace tavro::test
