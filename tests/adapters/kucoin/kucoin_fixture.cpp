#include "kucoin_fixture.hpp"

#include <fstream>
#include <thread>

#include "ipn/ipn_server.hpp"
#include "support/temporary_folder.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {

namespace {

std::string registry_text(const KuCoinVenue& venue, const std::string& members) {
    nlohmann::json settings = kucoin_settings(venue);
    if (!members.empty()) settings.update(nlohmann::json::parse("{" + members + "}"));
    return settings.dump();
}

}  // namespace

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
    : venue(certificate),
      port(free_port()),
      clock(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())) {
    venue.set_clock([this] { return now(); });
    folder = make_temporary_folder("kucoin-instance-");
    std::ofstream(folder / "configuration.json") << registry_text(venue, registry_members);
    adapter = std::make_unique<adapters::KuCoinServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    for (auto* client :
         {&adapter->public_client, &adapter->private_client, &adapter->trading_client}) {
        client->verbose = false;
    }
    registry = adapter->registry;
    adapter->time_source = [this] { return now(); };
    adapter->cycle_pause = 1ms;
}

KuCoinHarness::~KuCoinHarness() {
    if (served) {
        adapter->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        while (adapter->worker_cycle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        adapter->ipn_server->stop();
    }
    // The clients' connection threads call into the adapter until they have ended.
    for (auto* client :
         {&adapter->public_client, &adapter->private_client, &adapter->trading_client}) {
        client->disconnect("test over");
        client->wait_for_ready();
    }
    adapter.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void KuCoinHarness::serve() {
    adapter->ipn_server->run();
    adapter->state = adapters::Server::WorkingThreadState::startup;
    served = true;
}

void KuCoinHarness::cycle(int count) { run_cycles(*adapter, count); }

bool KuCoinHarness::cycle_until(const std::function<bool()>& condition) {
    return test::cycle_until(*adapter, condition);
}

bool KuCoinHarness::become_operative() {
    if (!served) serve();
    return cycle_until([this] { return adapter->operative.get(); });
}

std::unique_ptr<IpnTestClient> KuCoinHarness::ready_client() { return ready_ipn_client(port); }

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
