#pragma once

// What the place-order road (place_order_road.hpp) needs of OKX: the adapter, the local venue
// and the connection that carries the orders.
#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "adapters/okx/okx_server.hpp"
#include "ipn/websocket_client.hpp"
#include "support/okx_venue.hpp"

namespace tavro::bench {

// The order requests go on the private connection, which is ready once logged in and the public
// one open.
struct Okx {
    using Adapter = tavro::adapters::OkxServer;
    using Venue = tavro::test::OkxVenue;
    static constexpr const char* folder_prefix = "tavro-bench-okx-";
    static constexpr const char* instrument_id = "ETH-USD-SWAP:linear";
    static constexpr const char* order_request = R"("op":"order")";

    static nlohmann::json configuration(const Venue& venue) {
        const auto& credentials = venue.credentials();
        return {{"EG_rest_api", venue.rest_address()},
                {"EG_websocket_public_api", venue.public_address()},
                {"EG_websocket_private_api", venue.private_address()},
                {"api_key", credentials.api_key},
                {"api_secret", credentials.api_secret},
                {"api_passphrase", credentials.api_passphrase},
                {"ticker", instrument_id}};
    }

    static std::shared_ptr<tavro::Instrument> make_instrument() {
        auto swap = std::make_shared<tavro::Instrument>(instrument_id, "ETH-USD-SWAP", 0.01, 1,
                                                        tavro::ContractType::linear, "USD");
        swap->instrument_code = 10459;
        return swap;
    }

    static std::array<tavro::ipn::WebSocketClient*, 2> clients(Adapter& adapter) {
        return {&adapter.private_api_client, &adapter.public_api_client};
    }

    static bool ready(Adapter& adapter) {
        return adapter.private_api_client.state.load() == tavro::ipn::WebSocketClient::CONNECTED &&
               adapter.operative.get();
    }

    static void mark_ready(Adapter& adapter) { adapter.private_connection.logged_in(); }
};

}  // namespace tavro::bench
