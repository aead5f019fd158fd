#include "support/adapter_run.hpp"

#include <fstream>
#include <thread>

#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "support/temporary_folder.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

AdapterRun::AdapterRun(const std::string& folder_prefix)
    : folder(make_temporary_folder(folder_prefix)),
      port(free_port()),
      clock(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())) {}

AdapterRun::~AdapterRun() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void AdapterRun::write_registry(nlohmann::json settings, const std::string& members) {
    if (!members.empty()) settings.update(nlohmann::json::parse("{" + members + "}"));
    std::ofstream(registry_file()) << settings.dump();
}

std::filesystem::path AdapterRun::registry_file() const { return folder / "configuration.json"; }

void AdapterRun::attach(adapters::Server& adapter,
                        const std::vector<ipn::WebSocketClient*>& clients) {
    attached = &adapter;
    attached_clients = clients;
    for (auto* client : clients) client->verbose = false;
    adapter.time_source = [this] { return now(); };
    adapter.cycle_pause = 1ms;
}

void AdapterRun::finish() {
    if (!attached) return;
    if (served) {
        attached->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        while (attached->worker_cycle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        attached->ipn_server->stop();
        served = false;
    }
    for (auto* client : attached_clients) {
        client->disconnect("test over");
        client->wait_for_ready();
    }
    attached = nullptr;
}

void AdapterRun::serve() {
    attached->ipn_server->run();
    attached->state = adapters::Server::WorkingThreadState::startup;
    served = true;
}

void AdapterRun::cycle(int count) { run_cycles(*attached, count); }

bool AdapterRun::cycle_until(const std::function<bool()>& condition) {
    return test::cycle_until(*attached, condition);
}

bool AdapterRun::become_operative() {
    if (!served) serve();
    return cycle_until([this] { return attached->operative.get(); });
}

std::unique_ptr<IpnTestClient> AdapterRun::ready_client() { return ready_ipn_client(port); }

std::unique_ptr<IpnTestClient> AdapterRun::snapshot_client() {
    auto client = ready_client();
    client->wait_for_topic(ipn::adapters::Broadcast_ExchangeCode::topic);
    return client;
}

}  // namespace tavro::test
