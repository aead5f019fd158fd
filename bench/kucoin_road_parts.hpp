#pragma once

// What the place-order road (place_order_road.hpp) needs of KuCoin: the adapter, the local venue
// and the connection that carries the orders.
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/kucoin/kucoin_server.hpp"
#include "ipn/websocket_client.hpp"
#include "support/kucoin_venue.hpp"

namespace tavro::bench {

// The order requests go on the trading connection, which is ready once welcomed.
struct KuCoin {
    using Adapter = tavro::adapters::KuCoinServer;
    using Venue = tavro::test::KuCoinVenue;
    static constexpr const char* folder_prefix = "tavro-bench-kucoin-";
    static constexpr const char* instrument_id = "XBTUSDTM:linear";
    static constexpr const char* order_request = R"("op":"uta.order")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_public_api", venue.public_address()},
                {"EG_websocket_private_api", venue.private_address()},
                {"EG_websocket_trading_api", venue.trading_address()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"api_passphrase", credentials.api_passphrase},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        return std::make_shared<tavro::Instrument>(instrument_id, "XBTUSDTM", 0.1, 1,
                                                   tavro::ContractType::linear, "USDT");
    }

    static std::array<tavro::ipn::WebSocketClient*, 1> clients(Adapter& adapter) {
        return {&adapter.trading_client};
    }

    static bool ready(Adapter& adapter) { return adapter.trading_ready; }

    static void mark_ready(Adapter& adapter) { adapter.trading_ready = true; }
};

}  // namespace tavro::bench
