#include "support/venue_harness.hpp"

#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {

namespace {

// Set on the thread whose turn of a flag has run its change, until the flag's broadcast follows.
thread_local bool turn_changed = false;

}  // namespace

VenueHarness::VenueHarness(const std::string& folder_prefix)
    : folder(make_temporary_folder(folder_prefix)),
      port(free_port()),
      clock(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())) {}

VenueHarness::~VenueHarness() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string instance_registry_text(nlohmann::json settings, const std::string& members) {
    if (!members.empty()) settings.update(nlohmann::json::parse("{" + members + "}"));
    return settings.dump();
}

void VenueHarness::write_registry(nlohmann::json settings, const std::string& members) const {
    std::ofstream(registry_file()) << instance_registry_text(std::move(settings), members);
}

std::filesystem::path VenueHarness::registry_file() const { return folder / "configuration.json"; }

void VenueHarness::attach(LocalVenue& local_venue, adapters::Server& venue_adapter,
                          const std::vector<ipn::WebSocketClient*>& clients) {
    attached_venue = &local_venue;
    attached_adapter = &venue_adapter;
    attached_clients = clients;
    for (auto* client : clients) client->verbose = false;
    attached_adapter->time_source = [this] { return now(); };
    attached_adapter->cycle_pause = std::chrono::milliseconds(1);
    follow_turns(attached_adapter->connected);
    follow_turns(attached_adapter->operative, &operative_broadcast);
}

void VenueHarness::follow_turns(adapters::ServerField<bool>& field, std::atomic<bool>* broadcast) {
    // A change runs `on_change` and then `broadcaster` on the thread that set the field.
    field.on_change = [this,
                       on_change = field.on_change](const adapters::ServerField<bool>* turned) {
        ++turns_begun;
        if (on_change) on_change(turned);
        turn_changed = true;
    };
    field.broadcaster = [this, broadcast, broadcaster = field.broadcaster](
                            const adapters::ServerField<bool>* turned) {
        if (broadcaster) broadcaster(turned);
        if (!std::exchange(turn_changed, false)) return;
        if (broadcast) *broadcast = turned->get();
        ++turns_ended;
    };
}

void VenueHarness::attach(LocalVenue& local_venue, adapters::Server& venue_adapter,
                          const std::vector<adapters::VenueConnection*>& connections) {
    std::vector<ipn::WebSocketClient*> clients;
    for (auto* connection : connections) clients.push_back(&connection->client);
    attach(local_venue, venue_adapter, clients);
    attached_connections = connections;
}

void VenueHarness::shut_down() {
    if (served) {
        attached_adapter->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        while (attached_adapter->worker_cycle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        attached_adapter->ipn_server->stop();
        served = false;
    }
    // A reopening under way would open its connection again behind the disconnect.
    for (auto* connection : attached_connections) connection->close("test over");
    for (auto* client : attached_clients) {
        client->disconnect("test over");
        client->wait_for_ready();
    }
    attached_connections.clear();
    attached_clients.clear();
}

void VenueHarness::serve() {
    attached_adapter->ipn_server->run();
    attached_adapter->state = adapters::Server::WorkingThreadState::startup;
    served = true;
}

void VenueHarness::cycle(int count) {
    for (int index = 0; index < count; ++index) {
        run_cycles(*attached_adapter, 1);
        if (settle_polls) settle_venue_polls(*attached_adapter);
    }
}

bool VenueHarness::cycle_until(const std::function<bool()>& condition) {
    return test::cycle_until(*attached_adapter, condition);
}

bool VenueHarness::become_operative() {
    if (!served) serve();
    return cycle_until([this] { return attached_adapter->operative.get() && operative_broadcast; });
}

bool VenueHarness::drop_and_rise(const std::string& path) {
    if (!eventually([&] { return attached_venue->live_connections(path) > 0; })) return false;
    attached_venue->drop_connections(path);
    if (!eventually([this] { return !attached_adapter->operative.get(); })) return false;
    return become_operative();
}

std::unique_ptr<IpnTestClient> VenueHarness::ready_client() { return ready_ipn_client(port); }

std::unique_ptr<IpnTestClient> VenueHarness::snapshot_client() {
    if (!eventually([this] { return turns_ended == turns_begun; })) {
        throw std::runtime_error("a turn of the adapter's state never finished its broadcasts");
    }
    auto client = ready_client();
    // The operative flag ends the snapshot, after every field, list and the venue's own part.
    client->wait_for_topic(ipn::adapters::Broadcast_ExchangeOperative::topic);
    return client;
}

std::size_t VenueHarness::sent(const std::string& path, const std::string& text) const {
    std::size_t found = 0;
    for (const auto& frame : attached_venue->frames(path)) found += frame.text == text;
    return found;
}

std::size_t VenueHarness::requests_of(const std::string& target) const {
    std::size_t found = 0;
    for (const auto& request : attached_venue->requests()) found += request.target() == target;
    return found;
}

std::size_t VenueHarness::requests_of_path(const std::string& path) const {
    std::size_t found = 0;
    for (const auto& request : attached_venue->requests()) found += request.path == path;
    return found;
}

bool hears(VenueHarness& harness, IpnTestClient& client, std::uint16_t topic,
           const std::string& payload) {
    std::optional<std::string> heard;
    harness.cycle_until([&] {
        heard = client.wait_for(
            [&](const std::string& frame) {
                return has_topic(frame, topic) && frame.find(payload) != std::string::npos;
            },
            std::chrono::milliseconds(10));
        return heard.has_value();
    });
    return heard.has_value();
}

bool heard_order(IpnTestClient& client, std::uint16_t topic, const std::string& id,
                 std::chrono::milliseconds timeout) {
    return client
        .wait_for(
            [&](const std::string& frame) {
                return has_topic(frame, topic) &&
                       frame.find(id + ipn::ITEM_SEPARATOR) != std::string::npos;
            },
            timeout)
        .has_value();
}

}  // namespace tavro::test
