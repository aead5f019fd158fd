#pragma once

// What the running order road (running_order_road.hpp) needs of OKX: the adapter and the local
// venue of the place-order road, the venue scripted and moved as the local OKX run does it.
#include <cstdint>

#include "okx_road_parts.hpp"
#include "support/okx_local_run.hpp"

namespace tavro::bench {

struct OkxLocalRun : Okx {
    static constexpr const char* folder_prefix = "tavro-bench-okx-road-";
    static constexpr const char* instrument_id = "ETH-USD-SWAP:inverse";
    static constexpr const char* client_id_key = R"("clOrdId":")";
    static constexpr const char* cancel_request = R"("op":"cancel-order")";
    static constexpr const char* private_path = "/ws/v5/private";
    static constexpr const char* set_leverage_path = "/api/v5/account/set-leverage";
    // Hundreds below the book, which moves around 3000.
    static constexpr double price = 2500;
    static constexpr double quantity = 2;
    static constexpr const char* order_query_paths[] = {
        "/api/v5/trade/orders-pending", "/api/v5/trade/orders-history", "/api/v5/trade/order"};

    static void script(Venue& venue) { tavro::test::script_okx_local_run(venue); }

    static void move_market(Venue& venue, std::int64_t round) {
        tavro::test::move_okx_local_market(venue, round);
    }
};

}  // namespace tavro::bench
