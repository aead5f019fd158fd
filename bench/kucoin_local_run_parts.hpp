#pragma once

// What the running order road (running_order_road.hpp) needs of KuCoin: the adapter and the local
// venue of the place-order road, the venue moved as the local KuCoin run moves it.
#include <cstdint>

#include "kucoin_road_parts.hpp"
#include "support/kucoin_local_run.hpp"

namespace tavro::bench {

struct KuCoinLocalRun : KuCoin {
    static constexpr const char* folder_prefix = "tavro-bench-kucoin-road-";
    static constexpr const char* client_id_key = R"("clientOid":")";
    // Thousands below the book, which moves around 60000.
    static constexpr double price = 50000;
    static constexpr double quantity = 1;
    static constexpr const char* order_query_paths[] = {Venue::OPEN_ORDERS, Venue::ORDER_HISTORY,
                                                        Venue::ORDER_DETAIL};

    // The local run trades with the venue's defaults.
    static void script(Venue&) {}

    static void move_market(Venue& venue, std::int64_t round) {
        tavro::test::move_kucoin_local_market(venue, round);
    }
};

}  // namespace tavro::bench
