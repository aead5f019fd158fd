#include "kucoin_fixture.hpp"

#include <cmath>

#include "support/worker_cycles.hpp"

namespace tavro::test {

nlohmann::json kucoin_settings(const KuCoinVenue& venue) {
    return {{"api_key", venue.credentials().api_key},
            {"api_secret", venue.credentials().api_secret},
            {"api_passphrase", venue.credentials().api_passphrase},
            {"EG_rest_api", venue.rest_address()},
            {"EG_websocket_public_api", venue.public_address()},
            {"EG_websocket_private_api", venue.private_address()},
            {"EG_websocket_trading_api", venue.trading_address()}};
}

nlohmann::ordered_json kucoin_order_record(const std::string& client_id,
                                           const std::string& venue_id, int status,
                                           std::int64_t time) {
    return {{"symbol", "XBTUSDTM"}, {"orderTime", time},
            {"updatedTime", time},  {"clientOid", client_id},
            {"orderId", venue_id},  {"side", "BUY"},
            {"size", "1"},          {"price", "100"},
            {"filledSize", "0"},    {"avgPrice", "0"},
            {"fee", "0"},           {"reduceOnly", false},
            {"orderType", "LIMIT"}, {"timeInForce", "GTC"},
            {"postOnly", false},    {"status", status},
            {"cancelReason", ""}};
}

KuCoinHarness::KuCoinHarness(const std::string& registry_members)
    : VenueHarness("kucoin-instance-"), venue(certificate) {
    venue.set_clock([this] { return now(); });
    write_registry(kucoin_settings(venue), registry_members);
    adapter = std::make_unique<adapters::KuCoinServer>(
        port, std::make_shared<JsonRegistry>(registry_file(), false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    registry = adapter->registry;
    attach(
        venue, *adapter,
        {&adapter->public_connection, &adapter->private_connection, &adapter->trading_connection});
}

KuCoinHarness::~KuCoinHarness() {
    shut_down();
    adapter.reset();
}

bool KuCoinHarness::become_settled() {
    if (!become_operative() ||
        !cycle_until([this] { return !std::isnan(adapter->leverage.get()); })) {
        return false;
    }
    // The timed polls handed over meanwhile have run too.
    return settle_venue_polls(*adapter);
}

}  // namespace tavro::test
