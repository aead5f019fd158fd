#pragma once

// What the running order road (running_order_road.hpp) needs of Bybit: the adapter and the local
// venue of the place-order road, the venue scripted and moved as the local Bybit run does it.
#include <cstdint>

#include "bybit_road_parts.hpp"
#include "support/bybit_local_run.hpp"

namespace tavro::bench {

struct BybitLocalRun : Bybit {
    static constexpr const char* folder_prefix = "tavro-bench-bybit-road-";
    static constexpr const char* instrument_id = "ETHUSD:inverse";
    static constexpr const char* client_id_key = R"("orderLinkId":")";
    // Hundreds below the book, which moves around 3000.
    static constexpr double price = 2500;
    static constexpr double quantity = 2;
    static constexpr const char* order_query_paths[] = {"/v5/order/realtime", "/v5/order/history"};

    static void script(Venue& venue) { tavro::test::script_bybit_local_run(venue); }

    static void move_market(Venue& venue, std::int64_t round) {
        tavro::test::move_bybit_local_market(venue, round);
    }
};

}  // namespace tavro::bench
