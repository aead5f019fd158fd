#include "mexc_fixture.hpp"

#include <fstream>
#include <mutex>
#include <thread>

#include "ipn/ipn_server.hpp"
#include "support/temporary_folder.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {

namespace {

std::string registry_text(const MexcVenue& venue, const std::string& members) {
    nlohmann::json settings = mexc_settings(venue);
    if (!members.empty()) settings.update(nlohmann::json::parse("{" + members + "}"));
    return settings.dump();
}

template <typename Side>
std::vector<MexcHarness::Level> levels_of(const Side& side) {
    std::vector<MexcHarness::Level> levels;
    for (const auto& [price, line] : side) levels.push_back({line.price, line.size, line.count});
    return levels;
}

}  // namespace

nlohmann::json mexc_settings(const MexcVenue& venue) {
    return {{"api_key", venue.credentials().api_key},
            {"api_secret", venue.credentials().api_secret},
            {"EG_rest_api", venue.rest_host()},
            {"EG_websocket_private_api", venue.websocket_host()}};
}

std::int64_t field_time(std::chrono::milliseconds offset) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() + offset).time_since_epoch())
        .count();
}

MexcHarness::MexcHarness(const std::string& registry_members)
    : venue(certificate),
      port(free_port()),
      clock(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())) {
    venue.set_clock([this] { return now(); });
    folder = make_temporary_folder("mexc-instance-");
    std::ofstream(folder / "configuration.json") << registry_text(venue, registry_members);
    adapter = std::make_unique<adapters::MexcServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    adapter->wss_client.verbose = false;
    registry = adapter->registry;
    adapter->time_source = [this] { return now(); };
    adapter->cycle_pause = 1ms;
}

MexcHarness::~MexcHarness() {
    if (served) {
        adapter->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        while (adapter->worker_cycle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        adapter->ipn_server->stop();
    }
    // The connection thread calls into the adapter until it has ended.
    adapter->connection.close("test over");
    adapter->wss_client.disconnect("test over");
    adapter->wss_client.wait_for_ready();
    adapter.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void MexcHarness::serve() {
    adapter->ipn_server->run();
    adapter->state = adapters::Server::WorkingThreadState::startup;
    served = true;
}

void MexcHarness::cycle(int count) { run_cycles(*adapter, count); }

bool MexcHarness::cycle_until(const std::function<bool()>& condition) {
    return test::cycle_until(*adapter, condition);
}

bool MexcHarness::become_operative() {
    if (!served) serve();
    return cycle_until([this] { return adapter->operative.get(); });
}

std::unique_ptr<IpnTestClient> MexcHarness::ready_client() { return ready_ipn_client(port); }

std::size_t MexcHarness::sent(const std::string& text) const {
    std::size_t found = 0;
    for (const auto& frame : venue.frames(EDGE)) found += frame.text == text;
    return found;
}

std::vector<std::string> MexcHarness::frames() const {
    std::vector<std::string> texts;
    for (const auto& frame : venue.frames(EDGE)) texts.push_back(frame.text);
    return texts;
}

std::size_t MexcHarness::requests_of(const std::string& target) const {
    std::size_t found = 0;
    for (const auto& request : venue.requests()) found += request.target() == target;
    return found;
}

std::vector<MexcHarness::Level> MexcHarness::asks() const {
    std::lock_guard lock(adapter->orderbook_mutex);
    return levels_of(adapter->orderbook.asks);
}

std::vector<MexcHarness::Level> MexcHarness::bids() const {
    std::lock_guard lock(adapter->orderbook_mutex);
    return levels_of(adapter->orderbook.bids);
}

}  // namespace tavro::test
