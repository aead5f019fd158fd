#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "ipn/websocket_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"

namespace tavro::test {

// A venue adapter run by a test: its instance folder with the registry, a free IPN port, the
// clock of the adapter and of its local venue under the test's control, and the worker's cycles
// run on the test's own thread. A venue's harness derives from it, builds its venue and adapter,
// and `attach`es the adapter.
class AdapterRun {
public:
    // Makes the folder; the clock stands at the present whole millisecond.
    explicit AdapterRun(const std::string& folder_prefix);
    // Removes the folder.
    ~AdapterRun();
    AdapterRun(const AdapterRun&) = delete;
    AdapterRun& operator=(const AdapterRun&) = delete;

    // Writes the registry: `settings`, then `members` (text of further members such as
    // R"("ticker": "ETHUSDT:linear")"), which replace settings of the same name.
    void write_registry(nlohmann::json settings, const std::string& members);
    std::filesystem::path registry_file() const;
    // The adapter reads the test's clock and pauses 1 ms between cycles; `clients` print nothing.
    void attach(adapters::Server& adapter, const std::vector<ipn::WebSocketClient*>& clients);
    // Shuts a served adapter down and waits until its clients' threads have ended, since they
    // call into the adapter: the harness calls it before it destroys the adapter.
    void finish();

    // The IPN endpoint serves and the automaton stands at start-up.
    void serve();
    void cycle(int count = 1);
    // Runs cycles until `condition` holds; false after the generous wait.
    bool cycle_until(const std::function<bool()>& condition);
    // Serves and cycles until the adapter is operative.
    bool become_operative();
    // A client that has announced itself ready.
    std::unique_ptr<IpnTestClient> ready_client();
    // A ready client that has received the snapshot, and so hears every broadcast after it.
    std::unique_ptr<IpnTestClient> snapshot_client();

    std::chrono::system_clock::time_point now() const { return clock.now(); }
    void advance(std::chrono::nanoseconds step) { clock.advance(step); }

    std::filesystem::path folder;
    std::uint16_t port;

private:
    ManualClock clock;
    adapters::Server* attached = nullptr;
    std::vector<ipn::WebSocketClient*> attached_clients;
    bool served = false;
};

}  // namespace tavro::test
