#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "support/broadcast_markers.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/waits.hpp"

namespace tavro::adapters::testing {

using namespace std::chrono_literals;

using test::payload_of;
using test::payloads;
using test::WAIT;

// The calls a test venue receives, one text each ("place_order_proc 2 A1 1 ..."), in order.
class CallLog {
public:
    void record(const std::string& call);
    std::vector<std::string> calls() const;
    // The calls that begin with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const;
    void clear();
    // How many calls begin with `prefix`.
    std::size_t count(const std::string& prefix) const;
    bool wait_for_count(const std::string& prefix, std::size_t count,
                        std::chrono::milliseconds timeout = WAIT) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> entries;
};

// A venue for the core's tests: every operation records its call, and the ones whose result or
// effect matters run a behaviour the test may replace before the operation can be called.
class TestVenue final : public Server {
public:
    TestVenue(int port, std::shared_ptr<JsonRegistry> registry,
              std::shared_ptr<InstanceConfiguration> configuration,
              const std::string& certificate_chain_file, const std::string& private_key_file);
    ~TestVenue();

    CallLog log;

    // Defaults: start-up succeeds in one step, the running step does nothing, the shutdown step
    // stops at once, orders are handed over, channels are accepted.
    std::function<void(TestVenue&)> startup_step = [](TestVenue& venue) {
        venue.state = WorkingThreadState::running;
    };
    std::function<void(TestVenue&)> running_step = [](TestVenue&) {};
    std::function<void(TestVenue&)> shutdown_step = [](TestVenue& venue) {
        venue.state = WorkingThreadState::stopped;
    };
    std::function<bool(std::string& error)> place = [](std::string&) { return true; };
    std::function<void(const std::string& id, const AssetAmount& price, const std::string& uid)>
        move = [](const std::string&, const AssetAmount&, const std::string&) {};
    std::function<void(const uid& request)> cancel = [](const uid&) {};
    std::function<bool(const std::string& old_channel, const std::string& new_channel)>
        accept_channel = [](const std::string&, const std::string&) { return true; };
    std::map<std::string, std::string> channels;
    // Whether set_leverage_proc asks the venue; set before the command is sent.
    std::atomic<bool> sets_leverage{true};

    void move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                         const std::string& request_uid) override;
    void blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) override;
    void blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) override;
    void blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) override;
    void worker_thread_startup_proc() override;
    void worker_thread_running_proc() override;
    void worker_thread_shutdown_proc() override;
    bool set_instrument_proc(const std::shared_ptr<Instrument>& instrument) override;
    bool set_orderbook_channel_proc(const std::string& old_channel,
                                    const std::string& new_channel) override;
    bool set_leverage_proc(const double& leverage) override;
    bool place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                          const OrderSide& side, ContractQuantity quantity, AssetAmount price,
                          const bool& reduce_only, std::string& error) override;
    void cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) override;
    void cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) override;
    void cancel_all_orders_proc() override;
    void close_all_positions_proc(const uid& request) override;
    std::map<std::string, std::string> get_orderbook_channels() override;
    void request_funding_history_proc(const uid& request, const time_point& from,
                                      const time_point& to) override;
    void on_adapter_client_connected() override;
    void on_adapter_client_disconnected() override;

    std::shared_ptr<blockchain::SwapTaskOnServer> last_swap_task;
    std::shared_ptr<blockchain::MintTask> last_mint_task;
    std::shared_ptr<blockchain::RemoveTask> last_remove_task;
};

// Captures the console while it lives; the text is read without colours and with wrapped lines
// joined again.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& part) const;
    // How many times `part` occurs.
    std::size_t occurrences(const std::string& part) const;
    bool wait_for(const std::string& part, std::chrono::milliseconds timeout = WAIT) const;

private:
    std::ostringstream buffer;
    std::streambuf* original;
};

// One adapter on a free loopback port with its registry file in a temporary folder and the
// clock under the test's control.
class AdapterHarness {
public:
    // On a free port unless one is given.
    explicit AdapterHarness(const std::string& registry_json = "{}", std::uint16_t on_port = 0);
    ~AdapterHarness();

    // Starts only the IPN endpoint and puts the automaton into running, for tests that step the
    // worker's cycles themselves with `cycle()`.
    void serve();
    void cycle(int count = 1);
    // A client that has announced itself ready; the snapshot it receives is recorded.
    std::unique_ptr<test::IpnTestClient> ready_client();
    // The frames `client` receives while `action` runs on this thread, up to a marker broadcast
    // right after it; a thread's broadcasts reach a client in the order they were made.
    std::vector<std::string> broadcasts_during(test::IpnTestClient& client,
                                               const std::function<void()>& action);
    // The registry file's text.
    std::string registry_file() const;

    std::filesystem::path folder;
    std::uint16_t port;
    std::shared_ptr<JsonRegistry> registry;
    std::shared_ptr<InstanceConfiguration> configuration;
    test::ManualClock clock;
    std::unique_ptr<TestVenue> venue;

private:
    test::BroadcastMarkers markers;
};

// An adapter serving its IPN endpoint, with one ready client whose snapshot has arrived; the
// test steps the worker's cycles itself.
class ServedAdapter {
public:
    explicit ServedAdapter(const std::string& registry_json = "{}");

    std::vector<std::string> during(const std::function<void()>& action) {
        return harness.broadcasts_during(*client, action);
    }
    // The payloads of one topic broadcast while `action` runs.
    std::vector<std::string> sent(std::uint16_t topic, const std::function<void()>& action);

    AdapterHarness harness;
    TestVenue& venue;
    std::unique_ptr<test::IpnTestClient> client;
};

// The topic of an IPN frame.
std::uint16_t topic_of(const std::string& frame);
// Whether `text` holds `before`, an 8-character connection id and `after`.
bool contains_with_session(const std::string& text, const std::string& before,
                           const std::string& after);
// Items joined by 0x1F.
std::string items(const std::vector<std::string>& parts);
// The core's order `id` as it travels in a PlaceOrder command: a limit buy of 0.5 at 100.5 of
// BTC-USDT:linear.
std::string placed_order_text(const std::string& id);

}  // namespace tavro::adapters::testing
