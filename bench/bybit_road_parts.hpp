#pragma once

// What the place-order road (place_order_road.hpp) needs of Bybit: the adapter, the local venue
// and the connection that carries the orders.
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/bybit/bybit_server.hpp"
#include "ipn/websocket_client.hpp"
#include "support/bybit_venue.hpp"

namespace tavro::bench {

// The order requests go on the trade channel, which is ready once authenticated.
struct Bybit {
    using Adapter = tavro::adapters::BybitServer;
    using Venue = tavro::test::BybitVenue;
    static constexpr const char* folder_prefix = "tavro-bench-bybit-";
    static constexpr const char* instrument_id = "ETHUSDT:linear";
    static constexpr const char* order_request = R"("op":"order.create")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_api", venue.websocket_api()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        return std::make_shared<tavro::Instrument>(instrument_id, "ETHUSDT", 0.01, 0.001,
                                                   tavro::ContractType::linear, "USDT");
    }

    static std::array<tavro::ipn::WebSocketClient*, 1> clients(Adapter& adapter) {
        return {&adapter.trade_api_client};
    }

    static bool ready(Adapter& adapter) { return adapter.trade_ready; }

    static void mark_ready(Adapter& adapter) { adapter.trade_ready = true; }
};

}  // namespace tavro::bench
