#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/uniswap/uniswap_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/waits.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// The whole PATH of this test program is one private folder holding a link to the real `node`,
// so a test can take `node` away and put it back. Installed before the first test.
class NodeOnPath {
public:
    static void hide();
    static void restore();
};

// Takes `node` away while it lives.
class NodeHidden {
public:
    NodeHidden() { NodeOnPath::hide(); }
    ~NodeHidden() { NodeOnPath::restore(); }
    NodeHidden(const NodeHidden&) = delete;
    NodeHidden& operator=(const NodeHidden&) = delete;
};

// One run of a stand-in script, as it recorded itself.
struct ScriptCall {
    std::string script;
    // The whole argument vector, as the process was started with it.
    std::vector<std::string> argv;
    int pid = 0;
    // The number of this call among the calls of its script, from 0.
    int call = 0;
    // "NUMBER TARGET" of each open descriptor at its start.
    std::vector<std::string> descriptors;
    std::int64_t start = 0;
    // Missing while it runs, and for a run that was killed.
    std::optional<std::int64_t> end;

    // Its JSON argument, parsed.
    nlohmann::json argument() const { return nlohmann::json::parse(argv.at(2)); }
};

// A configuration root holding the stand-in under the four script names, its scenario and the
// record of its calls.
class StandIn {
public:
    StandIn();

    // The configuration root, ending in a slash.
    std::string root() const;
    std::filesystem::path script_path(const std::string& script) const;
    // Writes the scenario: per script name, as the stand-in's header describes.
    void scenario(const nlohmann::json& scenario) const;
    // Makes the file a "wait_for" step waits for.
    void release(const std::string& name) const;

    std::vector<ScriptCall> calls() const;
    std::vector<ScriptCall> calls(const std::string& script) const;
    // True once `count` runs of `script` have started (an empty name counts every script).
    bool wait_for_calls(const std::string& script, std::size_t count,
                        std::chrono::milliseconds timeout = WAIT) const;

    TemporaryFolder root_folder{"uniswap-root-"};
    const std::filesystem::path& folder = root_folder.path;
};

// A step of the scenario that writes `text` as the script's whole output.
nlohmann::json raw(const std::string& text);
// A step that waits for the file `name` and then answers with `text`.
nlohmann::json raw_after(const std::string& name, const std::string& text);

// A script's answer kept in tests/adapters/uniswap/fixtures/.
std::string fixture(const std::string& name);

// The adapter's clock: moved only by the test, and counting how often it is read.
class CountingClock {
public:
    std::chrono::system_clock::time_point now();
    void advance(std::chrono::nanoseconds step) { nanoseconds += step.count(); }
    std::uint64_t reads() const { return read_count.load(); }
    // True once the clock was read `count` more times than when `since` was taken.
    bool wait_for_reads(std::uint64_t since, std::uint64_t count,
                        std::chrono::milliseconds timeout = WAIT) const;

private:
    std::atomic<std::int64_t> nanoseconds{1'700'000'000'000'000'000};
    std::atomic<std::uint64_t> read_count{0};
};

// A Uniswap adapter on a free IPN port, its registry in a temporary folder, its scripts the
// stand-in's, its clock the test's. The test runs the worker's cycles itself.
class UniswapHarness {
public:
    // `registry_members`: members of the registry's JSON object, such as R"("wallet": "0x12")".
    explicit UniswapHarness(const std::string& registry_members = DEFAULT_MEMBERS);
    // Shuts the adapter down and destroys it.
    ~UniswapHarness();
    UniswapHarness(const UniswapHarness&) = delete;
    UniswapHarness& operator=(const UniswapHarness&) = delete;

    static constexpr char DEFAULT_MEMBERS[] = R"("wallet": "0xAbCdEfGhIjKlMnOp")";

    void serve_ipn();
    // Serves the IPN endpoint and runs the start-up step: the wallet fetcher starts.
    void start();
    // A client that has announced itself ready.
    std::unique_ptr<IpnTestClient> ready_client();
    // Waits until `condition` holds.
    static bool wait_until(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = WAIT);
    // Shuts the adapter down, if it was started, and destroys it.
    void destroy();

    StandIn standin;
    TestCertificate certificate;
    CountingClock clock;
    TemporaryFolder instance_folder{"uniswap-instance-"};
    const std::filesystem::path& folder = instance_folder.path;
    std::uint16_t port;
    std::shared_ptr<JsonRegistry> registry;
    std::shared_ptr<InstanceConfiguration> configuration;
    std::unique_ptr<adapters::UniswapServer> adapter;

private:
    bool started = false;
    bool ipn_serving = false;
};

// Task records as the core hands them to the venue.
std::shared_ptr<blockchain::SwapTaskOnServer> swap_task(const std::string& id,
                                                        std::shared_ptr<blockchain::Token> in,
                                                        std::shared_ptr<blockchain::Token> out,
                                                        double amount);
std::shared_ptr<blockchain::MintTask> mint_task(const std::string& id, double amount0,
                                                double amount1, int bandwidth);
std::shared_ptr<blockchain::RemoveTask> remove_task(const std::string& id, int position_id);

// Waits until the task has been reported; its record read under the queue's lock.
bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::SwapTaskOnServer>& task);
bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::MintTask>& task);
bool wait_finished(adapters::UniswapServer& adapter,
                   const std::shared_ptr<blockchain::RemoveTask>& task);

// Items joined by 0x1F.
std::string items(const std::vector<std::string>& parts);

}  // namespace tavro::test
