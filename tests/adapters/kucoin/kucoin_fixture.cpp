#include "kucoin_fixture.hpp"

#include <cmath>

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

KuCoinHarness::KuCoinHarness(const std::string& registry_members)
    : AdapterRun("kucoin-instance-"), venue(certificate) {
    venue.set_clock([this] { return now(); });
    write_registry(kucoin_settings(venue), registry_members);
    adapter = std::make_unique<adapters::KuCoinServer>(
        port, std::make_shared<JsonRegistry>(registry_file(), false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    registry = adapter->registry;
    attach(*adapter, {&adapter->public_client, &adapter->private_client, &adapter->trading_client});
}

KuCoinHarness::~KuCoinHarness() {
    finish();
    adapter.reset();
}

bool KuCoinHarness::become_settled() {
    return become_operative() &&
           cycle_until([this] { return !std::isnan(adapter->leverage.get()); });
}

std::size_t KuCoinHarness::sent(const std::string& path, const std::string& text) const {
    std::size_t found = 0;
    for (const auto& frame : venue.frames(path)) found += frame.text == text;
    return found;
}

std::size_t KuCoinHarness::requests_of(const std::string& path) const {
    std::size_t found = 0;
    for (const auto& request : venue.requests()) found += request.path == path;
    return found;
}

}  // namespace tavro::test
