#include "uniswap_harness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ipn/ipn_server.hpp"
#include "support/fixture_reader.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::test {

namespace {

const std::string STANDIN_SOURCE =
    std::string(TAVRO_TEST_DATA_DIR) + "/../../support/uniswap/standin.js";

// A function-local static is built on first use, so it does not depend on the initialization order
// of other source files. The reference lets SetUp fill it in.
std::filesystem::path& node_folder() {
    static std::filesystem::path folder;
    return folder;
}

std::filesystem::path& real_node() {
    static std::filesystem::path path;
    return path;
}

// Tries the PATH entries in order and returns the first executable match with symlinks resolved.
// An empty entry means the current folder: "/a::/b" tries /a/node, ./node, then /b/node.
std::filesystem::path find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream entries(path ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        const auto candidate = std::filesystem::path(entry.empty() ? "." : entry) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::canonical(candidate);
    }
    throw std::runtime_error("no " + program + " on PATH");
}

class NodeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The search must come before PATH is replaced, because afterwards only the private folder
        // is searched. restore() needs both paths set to create the link.
        real_node() = find_on_path("node");
        node_folder() = make_temporary_folder("uniswap-node-");
        NodeOnPath::restore();
        ::setenv("PATH", node_folder().c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(node_folder(), ignored);
    }
};

// The initializer registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const node_environment =
    ::testing::AddGlobalTestEnvironment(new NodeEnvironment);

// A file that cannot be opened gives an empty string, so calls() returns no runs while the log
// does not exist yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Removes the link itself, not the `node` it points to. A link that is already gone is no error.
void NodeOnPath::hide() {
    std::error_code ignored;
    std::filesystem::remove(node_folder() / "node", ignored);
}

// If the link already exists, creation fails, the error is dropped and the old link stays, so
// repeated calls do no harm.
void NodeOnPath::restore() {
    std::error_code ignored;
    std::filesystem::create_symlink(real_node(), node_folder() / "node", ignored);
}

StandIn::StandIn() {
    std::filesystem::create_directories(folder / "webapp/uniswap");
    for (const std::string script : {"fetch_wallet", "swap", "mint", "remove"}) {
        std::filesystem::copy_file(STANDIN_SOURCE, script_path(script));
    }
}

std::string StandIn::root() const { return folder.string() + "/"; }

std::filesystem::path StandIn::script_path(const std::string& script) const {
    return folder / "webapp/uniswap" / (script + ".js");
}

void StandIn::scenario(const nlohmann::json& scenario) const {
    // Written whole and then moved into place, so a script never reads half a scenario.
    const auto partial = folder / "webapp/uniswap/scenario.json.partial";
    // The temporary stream is flushed and closed at the end of this statement, so the rename moves
    // a complete file.
    std::ofstream(partial, std::ios::binary) << scenario.dump();
    std::filesystem::rename(partial, folder / "webapp/uniswap/scenario.json");
}

void StandIn::release(const std::string& name) const {
    std::ofstream(folder / "webapp/uniswap" / name) << "";
}

// Rebuilds the list from the whole log on each call. A "start" record adds a run, and any other
// record sets the end time of a run with the same pid.
std::vector<ScriptCall> StandIn::calls() const {
    std::vector<ScriptCall> result;
    std::istringstream lines(read_file(folder / "webapp/uniswap/calls.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        // A record being appended may still be incomplete.
        const auto record = nlohmann::json::parse(line, nullptr, false);
        // With exceptions turned off, a bad line parses to a discarded value. It is skipped now
        // and read again by the next call.
        if (record.is_discarded()) continue;
        if (record.at("event") == "start") {
            ScriptCall call;
            call.script = record.at("script");
            call.argv = record.at("argv").get<std::vector<std::string>>();
            call.pid = record.at("pid");
            call.call = record.at("call");
            call.descriptors = record.at("descriptors").get<std::vector<std::string>>();
            call.start = record.at("time");
            result.push_back(call);
        } else {
            for (auto& call : result) {
                // The check for a missing end keeps a reused pid from overwriting a finished run:
                // for pid 7 ending at 50, then started again and ending at 90, the first run keeps
                // 50.
                if (call.pid == record.at("pid") && !call.end) call.end = record.at("time");
            }
        }
    }
    return result;
}

std::vector<ScriptCall> StandIn::calls(const std::string& script) const {
    std::vector<ScriptCall> result;
    for (auto& call : calls()) {
        if (call.script == script) result.push_back(call);
    }
    return result;
}

// Runs count from their start record, so one still waiting for release() is included.
bool StandIn::wait_for_calls(const std::string& script, std::size_t count,
                             std::chrono::milliseconds timeout) const {
    return UniswapHarness::wait_until(
        [&] { return (script.empty() ? calls() : calls(script)).size() >= count; }, timeout);
}

nlohmann::json raw(const std::string& text) { return {{"raw", text}}; }

nlohmann::json raw_after(const std::string& name, const std::string& text) {
    return {{"wait_for", name}, {"raw", text}};
}

std::string fixture(const std::string& name) { return read_fixture("uniswap", name); }

// The read is counted before the time is loaded, so a read counted after advance() returns sees
// the new time.
std::chrono::system_clock::time_point CountingClock::now() {
    ++read_count;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(nanoseconds.load())));
}

// `since` is an earlier value of reads(): with since 10 and count 2, this waits until reads()
// reaches 12.
bool CountingClock::wait_for_reads(std::uint64_t since, std::uint64_t count,
                                   std::chrono::milliseconds timeout) const {
    return UniswapHarness::wait_until([&] { return reads() >= since + count; }, timeout);
}

UniswapHarness::UniswapHarness(const std::string& registry_members) : port(free_port()) {
    // The braces turn the members into a JSON object, and an empty string gives "{}". The stream
    // closes here, before the registry is given the path.
    std::ofstream(folder / "configuration.json") << "{" + registry_members + "}";
    registry = std::make_shared<JsonRegistry>(folder / "configuration.json", false);
    configuration = std::make_shared<InstanceConfiguration>();
    configuration->id = "uniswap-test";
    adapter = std::make_unique<adapters::UniswapServer>(port, registry, configuration,
                                                        certificate.certificate_chain_file(),
                                                        certificate.private_key_file());
    // The lambda holds `this`, so the adapter must not outlive the harness; destroy() resets it
    // before the other members go.
    adapter->time_source = [this] { return clock.now(); };
    // The clock moves only when the test moves it: the fetcher notices at once.
    adapter->look_interval = 1ms;
    adapter->configuration_root = standin.root();
}

UniswapHarness::~UniswapHarness() { destroy(); }

// A test may call this early: the destructor's second call finds no adapter and returns.
void UniswapHarness::destroy() {
    if (!adapter) return;
    if (started) {
        adapter->state = adapters::Server::WorkingThreadState::shutdown;
        const auto end = std::chrono::steady_clock::now() + WAIT;
        // The cycles themselves do the work until one returns false. The deadline is checked only
        // between cycles.
        while (adapter->worker_cycle() && std::chrono::steady_clock::now() < end) {
        }
    }
    // Tested apart from `started`, because a test may call serve_ipn() without start().
    if (ipn_serving) adapter->ipn_server->stop();
    adapter.reset();
}

void UniswapHarness::serve_ipn() {
    adapter->ipn_server->run();
    ipn_serving = true;
}

// Runs just one cycle, in the startup state; the test runs any later ones.
void UniswapHarness::start() {
    if (!ipn_serving) serve_ipn();
    adapter->state = adapters::Server::WorkingThreadState::startup;
    started = true;
    adapter->worker_cycle();
}

// Call it after serve_ipn() or start(), since the greeting comes from the IPN server. The frame
// test matches a prefix: "#1" must stand at the very beginning.
std::unique_ptr<IpnTestClient> UniswapHarness::ready_client() {
    auto client = std::make_unique<IpnTestClient>(port);
    // The greeting's last frame is the bus handshake; the snapshot follows the ready frame.
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
    client->send(ipn_frame(2));
    return client;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout,
// and once more after the last sleep.
bool UniswapHarness::wait_until(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Only builds the record; the caller still has to hand it to the adapter.
std::shared_ptr<blockchain::SwapTaskOnServer> swap_task(const std::string& id,
                                                        std::shared_ptr<blockchain::Token> in,
                                                        std::shared_ptr<blockchain::Token> out,
                                                        double amount) {
    auto task = std::make_shared<blockchain::SwapTaskOnServer>();
    task->id.set_string_value(id);
    task->state = BlockchainTaskState::running;
    task->token_in = std::move(in);
    task->token_out = std::move(out);
    task->amount.value = amount;
    return task;
}

// The pair is fixed, so amount0 is in WETH and amount1 in USDC.
std::shared_ptr<blockchain::MintTask> mint_task(const std::string& id, double amount0,
                                                double amount1, int bandwidth) {
    auto task = std::make_shared<blockchain::MintTask>();
    task->id.set_string_value(id);
    task->state = BlockchainTaskState::running;
    task->token0 = blockchain::Tokens::WETH;
    task->token1 = blockchain::Tokens::USDC;
    task->amount0.value = amount0;
    task->amount1.value = amount1;
    task->bandwidth = bandwidth;
    return task;
}

std::shared_ptr<blockchain::RemoveTask> remove_task(const std::string& id, int position_id) {
    auto task = std::make_shared<blockchain::RemoveTask>();
    task->id.set_string_value(id);
    task->state = BlockchainTaskState::running;
    task->position_id = position_id;
    return task;
}

namespace {

// The lock is taken anew for each poll and released before the sleep, so the adapter can take it
// to finish the task. The mutex must be the one guarding that task's queue, which the overloads
// below choose by task type.
template <typename Task>
bool wait_task(std::recursive_mutex& mutex, const std::shared_ptr<Task>& task) {
    return UniswapHarness::wait_until([&] {
        std::lock_guard lock(mutex);
        return task->state == BlockchainTaskState::finished;
    });
}

}  // namespace

bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    return wait_task(adapter.swap_tasks_mutex, task);
}

bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::MintTask>& task) {
    return wait_task(adapter.mint_tasks_mutex, task);
}

bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::RemoveTask>& task) {
    return wait_task(adapter.remove_tasks_mutex, task);
}

// {"a", "", "b"} gives two separators in a row between a and b, while an empty list gives an empty
// string.
std::string items(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        text += (index == 0 ? "" : "\x1F") + parts[index];
    }
    return text;
}

}  // namespace tavro::test
