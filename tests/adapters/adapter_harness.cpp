/*
 * Runs an adapter server inside a test, with a scripted venue, a temporary registry file, a manual
 * clock and captured console output. The server core calls the venue's overrides, which put a line
 * of text in a mutex-guarded log and, where the outcome matters, run a function the test can
 * replace. Tests then wait on that log, on the console text or on the frames a client receives.
 * The fixed root has to be relocated before anything else reads it, and a harness has to serve
 * before a client connects.
 */
#include "adapter_harness.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "app/console.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace tavro::adapters::testing {

namespace {

// Every fixed path of this test program lives below a temporary root. Its log folder cannot be
// created (the place of "var/log" is taken by a file), so the journal always fails to start.
const std::filesystem::path& relocated_root() {
    // Both statics are initialized once, on the first call, and in this order, because the
    // relocation writes into the folder that `root` creates. The folder lasts until the program
    // exits.
    static const test::TemporaryFolder root("tavro-adapters-");
    static const bool relocated = [] {
        std::filesystem::create_directories(root.path / "var");
        std::ofstream(root.path / "var" / "log") << "not a folder";
        return setenv("TAVRO_ROOT", root.path.c_str(), 1) == 0;
    }();
    if (!relocated) throw std::runtime_error("Can't set TAVRO_ROOT to " + root.path.string());
    return root.path;
}

// Relocates the root before any other initializer of the program runs: one that reads a fixed
// path (the configuration root behind commons::PATH) fixes the root for the whole run, and the
// order of initializers across files is the linker's.
struct RootRelocation {
    RootRelocation() { relocated_root(); }
};
// Priority 101 is the earliest one open to programs, as 100 and below are reserved for the
// implementation. Objects without a priority are initialized later.
[[maybe_unused]] const RootRelocation root_relocation __attribute__((init_priority(101)));

// Built on first use and then shared, so all harnesses in the run present the same certificate.
const test::TestCertificate& certificate() {
    static const test::TestCertificate shared;
    return shared;
}

std::string strip_styles(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
            auto end = text.find('m', i);
            if (end != std::string::npos) {
                // Jumps to the closing 'm', and the loop's own increment steps past it, so
                // "\x1B[31mred" becomes "red". A sequence with no 'm' after it is kept as it
                // stands.
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    // A log line that wraps continues after a line break and one blank.
    std::string joined;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // This runs on the text already stripped, since a style code between the blank and the
        // line break would hide the wrap. For "foo \n bar" the break and the blank after it are
        // dropped, leaving "foo bar". A line break without a blank on both sides is a real one and
        // stays.
        if (plain[i] == '\n' && i + 1 < plain.size() && plain[i + 1] == ' ' && i > 0 &&
            plain[i - 1] == ' ') {
            ++i;
            continue;
        }
        joined += plain[i];
    }
    return joined;
}

}  // namespace

void CallLog::record(const std::string& call) {
    std::lock_guard lock(mutex);
    entries.push_back(call);
    changed.notify_all();
}

std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex);
    return entries;
}

std::vector<std::string> CallLog::calls(const std::string& prefix) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> found;
    for (const auto& entry : entries) {
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the entry. An empty prefix matches every entry.
        if (entry.rfind(prefix, 0) == 0) found.push_back(entry);
    }
    return found;
}

void CallLog::clear() {
    std::lock_guard lock(mutex);
    entries.clear();
}

std::size_t CallLog::count(const std::string& prefix) const {
    std::lock_guard lock(mutex);
    std::size_t found = 0;
    for (const auto& entry : entries) {
        if (entry.rfind(prefix, 0) == 0) ++found;
    }
    return found;
}

// Counts all matching entries since the last clear(), not just those that arrive during the wait,
// so it returns at once if enough are already there. On timeout the result is that of one last
// count.
bool CallLog::wait_for_count(const std::string& prefix, std::size_t wanted,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
        // Counted here rather than through count(), which would lock the mutex this thread already
        // holds.
        std::size_t found = 0;
        for (const auto& entry : entries) {
            if (entry.rfind(prefix, 0) == 0) ++found;
        }
        return found >= wanted;
    });
}

TestVenue::TestVenue(int port, std::shared_ptr<JsonRegistry> registry,
                     std::shared_ptr<InstanceConfiguration> configuration,
                     const std::string& certificate_chain_file, const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file) {}

// Stopping here, and not in the base destructor, means the overrides, the log and the replaceable
// steps still exist while stop() runs.
TestVenue::~TestVenue() { stop(); }

void TestVenue::move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                const std::string& request_uid) {
    // The call is logged before the behaviour runs, here and in the other overrides that have one.
    // A successful wait on the log therefore shows that the call arrived, not that its behaviour
    // has finished.
    log.record("move_order_proc " + internal_order_id + " " + static_cast<std::string>(price) +
               " " + request_uid);
    move(internal_order_id, price, request_uid);
}

void TestVenue::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    // The id has to be read before the move below, which leaves the caller's own pointer empty.
    log.record("blockchain_swap_proc " + task->id.text);
    // Taken as a venue that runs the task on a thread of its own would take it.
    last_swap_task = std::move(task);
}

void TestVenue::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    log.record("blockchain_mint_proc " + task->id.text);
    last_mint_task = std::move(task);
}

void TestVenue::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    log.record("blockchain_remove_proc " + task->id.text);
    last_remove_task = std::move(task);
}

void TestVenue::worker_thread_startup_proc() {
    log.record("worker_thread_startup_proc");
    startup_step(*this);
}

void TestVenue::worker_thread_running_proc() {
    log.record("worker_thread_running_proc");
    running_step(*this);
}

void TestVenue::worker_thread_shutdown_proc() {
    log.record("worker_thread_shutdown_proc operative=" + std::string(operative.get() ? "1" : "0"));
    shutdown_step(*this);
}

bool TestVenue::set_instrument_proc(const std::shared_ptr<Instrument>& selected) {
    log.record(std::string("set_instrument_proc ") + (selected ? "instrument" : "empty"));
    return true;
}

bool TestVenue::set_orderbook_channel_proc(const std::string& old_channel,
                                           const std::string& new_channel) {
    log.record("set_orderbook_channel_proc " + old_channel + " " + new_channel);
    return accept_channel(old_channel, new_channel);
}

bool TestVenue::set_leverage_proc(const double& value) {
    // std::to_string writes six decimals, so a leverage of 5 is logged as "set_leverage_proc
    // 5.000000".
    log.record("set_leverage_proc " + std::to_string(value));
    return sets_leverage.load();
}

bool TestVenue::place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                 const OrderSide& side, ContractQuantity quantity,
                                 AssetAmount price, const bool& reduce_only, std::string& error) {
    // The enums are logged as their numeric values and `reduce_only` as 1 or 0. `error` is not
    // logged; only the `place` behaviour can fill it.
    log.record("place_order_proc " + std::to_string(static_cast<int>(type)) + " " +
               internal_order_id.value + " " + std::to_string(static_cast<int>(side)) + " " +
               static_cast<std::string>(quantity) + " " + static_cast<std::string>(price) + " " +
               (reduce_only ? "1" : "0"));
    return place(error);
}

void TestVenue::cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) {
    // The word "external" or "internal" tells the two overloads apart in the log. The prefix
    // "cancel_order_proc" counts both, "cancel_order_proc external" only this one. Both run the
    // same `cancel` behaviour, which sees just the request.
    log.record("cancel_order_proc external " + external_order_id.value + " " + request.text);
    cancel(request);
}

void TestVenue::cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) {
    log.record("cancel_order_proc internal " + internal_order_id.value + " " + request.text);
    cancel(request);
}

void TestVenue::cancel_all_orders_proc() { log.record("cancel_all_orders_proc"); }

void TestVenue::close_all_positions_proc(const uid& request) {
    log.record("close_all_positions_proc " + request.text);
}

// Leaves no entry in the log, so a test cannot wait for this call. The caller gets a copy of the
// map.
std::map<std::string, std::string> TestVenue::get_orderbook_channels() { return channels; }

void TestVenue::request_funding_history_proc(const uid& request, const time_point& from,
                                             const time_point& to) {
    log.record("request_funding_history_proc " + request.text + " " +
               std::to_string(from.time_since_epoch().count()) + " " +
               std::to_string(to.time_since_epoch().count()));
}

void TestVenue::on_adapter_client_connected() { log.record("on_adapter_client_connected"); }

void TestVenue::on_adapter_client_disconnected() { log.record("on_adapter_client_disconnected"); }

ConsoleCapture::ConsoleCapture() {
    std::lock_guard lock(console::stdout_mtx);
    // Swapped under the console mutex, so that no writer holding it is halfway through a line.
    // Captures that overlap must end in reverse order, because each one restores the buffer it
    // found.
    original = std::cout.rdbuf(buffer.rdbuf());
}

ConsoleCapture::~ConsoleCapture() {
    std::lock_guard lock(console::stdout_mtx);
    std::cout.rdbuf(original);
}

std::string ConsoleCapture::text() const {
    std::string raw;
    {
        // The lock covers only the copy; the stripping works on the copy after the lock is
        // released.
        std::lock_guard lock(console::stdout_mtx);
        raw = buffer.str();
    }
    return strip_styles(raw);
}

bool ConsoleCapture::contains(const std::string& part) const {
    return text().find(part) != std::string::npos;
}

std::size_t ConsoleCapture::occurrences(const std::string& part) const {
    std::string all = text();
    std::size_t found = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++found;
    return found;
}

bool ConsoleCapture::wait_for(const std::string& part, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The stream gives no signal when text arrives, hence the polling. The text is checked before
    // the deadline, so even a zero timeout looks once and output from the last sleep still counts.
    while (!contains(part)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

AdapterHarness::AdapterHarness(const std::string& registry_json, std::uint16_t on_port)
    : port(on_port != 0 ? on_port : test::free_port()) {
    folder = test::make_temporary_folder("instance-", relocated_root());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the registry is created on it.
    std::ofstream(folder / "configuration.json") << registry_json;
    registry = std::make_shared<JsonRegistry>(folder / "configuration.json", false);
    configuration = std::make_shared<InstanceConfiguration>();
    configuration->id = "test-instance";
    venue = std::make_unique<TestVenue>(port, registry, configuration,
                                        certificate().certificate_chain_file(),
                                        certificate().private_key_file());
    // The venue reads the harness's clock through `this`, so the harness must stay at its address
    // and outlive the venue.
    venue->time_source = [this] { return clock.now(); };
    venue->cycle_pause = 1ms;
}

AdapterHarness::~AdapterHarness() {
    // The venue goes first, so that it stops while the clock and its folder still exist.
    venue.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void AdapterHarness::serve() {
    venue->ipn_server->run();
    // Set by hand because nothing here goes through worker_thread_startup_proc, whose startup step
    // would otherwise do it. A replaced `startup_step` has no effect on this path.
    venue->state = Server::WorkingThreadState::running;
}

void AdapterHarness::cycle(int count) {
    for (int i = 0; i < count; ++i) venue->worker_cycle();
}

std::unique_ptr<test::IpnTestClient> AdapterHarness::ready_client() {
    return test::ready_ipn_client(port);
}

std::vector<std::string> AdapterHarness::broadcasts_during(test::IpnTestClient& client,
                                                           const std::function<void()>& action) {
    return markers.frames_during(*venue, client, action);
}

std::string AdapterHarness::registry_file() const {
    // Reads the file afresh, so a test sees what was really written rather than what the registry
    // holds in memory. A missing file gives empty text.
    std::ifstream file(folder / "configuration.json");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// `venue` refers into `harness`, which is declared first and so is built first. `client` is
// declared last and is therefore destroyed before the server it is connected to.
ServedAdapter::ServedAdapter(const std::string& registry_json)
    : harness(registry_json), venue(*harness.venue) {
    harness.serve();
    client = harness.ready_client();
    if (!client->wait_for_topic(ipn::adapters::Broadcast_ExchangeOperative::topic)) {
        throw std::runtime_error("no snapshot");
    }
    // Drops the calls logged while the client connected, so a test's counts start from zero.
    venue.log.clear();
}

std::vector<std::string> ServedAdapter::sent(std::uint16_t topic,
                                             const std::function<void()>& action) {
    return payloads(during(action), topic);
}

std::uint16_t topic_of(const std::string& frame) {
    // Skips the frame's first character and reads the digits up to 0x1C. With the separator at
    // index 3, substr(1, 2) takes the two digits between. std::stoi throws if no number is there.
    return static_cast<std::uint16_t>(std::stoi(frame.substr(1, frame.find('\x1C') - 1)));
}

bool contains_with_session(const std::string& text, const std::string& before,
                           const std::string& after) {
    for (auto at = text.find(before); at != std::string::npos; at = text.find(before, at + 1)) {
        auto id = at + before.size();
        // Later matches lie even nearer the end, so none of them could have room for an id either.
        if (id + 8 > text.size()) return false;
        bool is_id = std::all_of(text.begin() + id, text.begin() + id + 8,
                                 [](unsigned char c) { return std::isalnum(c) != 0; });
        // For "id=AB12CD34 up" with `before` "id=" and `after` " up", the id starts at 3 and
        // `after` is compared at 11. If either check fails, the search goes on from the next
        // occurrence of `before`.
        if (is_id && text.compare(id + 8, after.size(), after) == 0) return true;
    }
    return false;
}

std::string items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

std::string placed_order_text(const std::string& id) {
    Order order;
    order.internal_order_id = InternalOrderID(id);
    order.instrument_id = "BTC-USDT:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity = Server::ContractQuantity(0.5);
    order.price = Server::AssetAmount(100.5);
    // Using the order's own dump() keeps the expected text in step with the format. Fields not set
    // above keep their defaults.
    return order.dump();
}

}  // namespace tavro::adapters::testing
