/*
 * Runs a node script and returns what it printed. call_script adds the chosen endpoint to the JSON
 * argument and passes the text to run_program; the result is empty when should_end stopped the
 * run.
 */
#include <nlohmann/json.hpp>
#include <optional>

#include "adapters/uniswap/script_process.hpp"
#include "adapters/uniswap/uniswap_server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

const char* const ROTOR = "rotor";

}  // namespace

std::string UniswapServer::choose_endpoint() {
    const std::string endpoint = registry->get_string("endpoint", "");
    if (endpoint != ROTOR) return endpoint;
    const int count = static_cast<int>(rpc_endpoints.size());
    int taken = rpc_endpoint_index.load();
    // Taking an index and advancing it is one atomic step; a failed exchange reloads `taken` and
    // tries again. With 3 endpoints, 2 is followed by (2 + 1) % 3 = 0. The list must not be empty.
    while (!rpc_endpoint_index.compare_exchange_weak(taken, (taken + 1) % count)) {
    }
    return std::string(rpc_endpoints[static_cast<std::size_t>(taken)]);
}

std::optional<std::string> UniswapServer::call_script(const std::string& script,
                                                      nlohmann::json argument,
                                                      const std::function<bool()>& should_end) {
    argument["endpoint"] = choose_endpoint();
    // Compact, keys in byte order; a text that is not valid UTF-8 throws here.
    const std::string text = argument.dump();
    const auto run =
        uniswap::run_program({"node", configuration_root + script, text}, should_end, look_interval);
    if (!run.finished) return std::nullopt;
    console::log(run.output);
    return run.output;
}

}  // namespace tavro::adapters
