#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/reconnect_spacing.hpp"
#include "adapters/server.hpp"
#include "adapters/uniswap/wallet_answer.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters {

// The adapter of a liquidity position in the WETH-USDC pool of Uniswap on the Arbitrum chain.
// It has no venue connection: the operator's Node.js scripts under the configuration root read
// the wallet and run swaps, mints and removes, each answering with one JSON value.
//
// Threads: the worker runs the start-up and shutdown steps; the wallet fetcher polls the wallet
// script one run after another; each task runs its script on a thread of its own; IPN I/O threads
// run the cancel and close commands. The threads share only rpc_endpoint_index (atomic), the
// core's fields and maps (under their own locks) and the lifetime members below.
class UniswapServer final : public Server {
public:
    // The pool instrument, the only one of this venue.
    static constexpr char POOL_INSTRUMENT_ID[] = "WETH-USDC:pool";
    // How long the wallet script may run before it is ended and its poll counts as failed.
    static constexpr std::chrono::seconds WALLET_SCRIPT_TIME_LIMIT{60};
    // How often the wallet fetcher looks at the clock and at the adapter's end while it waits
    // for the poll spacing to pass or for the wallet script to answer.
    static constexpr std::chrono::milliseconds LOOK_INTERVAL{20};

    // JSON-RPC addresses of the Arbitrum chain taken in turn when "endpoint" is "rotor":
    // deployment values, whose keys the operator's build puts in place of the zeros. Constants
    // without destructors, since a wallet poll may still run while the process exits.
    static constexpr std::array<std::string_view, 4> rpc_endpoints{
        "https://arbitrum-mainnet.infura.io/v3/00000000000000000000000000000000",
        "https://arb-mainnet.g.alchemy.com/v2/00000000000000000000000000000000000000000000",
        "https://arb1.arbitrum.io/rpc",
        "https://rpc.ankr.com/arbitrum/00000000000000000",
    };
    // The tokens whose balances the wallet script reports by contract address.
    static constexpr std::array<uniswap::TokenContract, 3> token_contracts{{
        {"USDC", 6, "0xaf88d065e77c8cC2239327C5EDb3A432268e5831"},
        {"USDT", 6, "0xdAC17F958D2ee523a2206206994597C13D831ec7"},
        {"WETH", 18, "0x82aF49447D8a07e3bd95BD0d56f35241523fBab1"},
    }};

    UniswapServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                  std::shared_ptr<InstanceConfiguration> configuration,
                  const std::string& certificate_chain_file, const std::string& private_key_file);
    // Ends the wallet fetcher, with a wallet script under way, and waits for it and for the
    // running tasks.
    ~UniswapServer();

    // ---- Venue contract, in slot order ----------------------------------------------------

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

    // ---- Script call (script_call.cpp) ----------------------------------------------------

    // The address the next script call sends: the registry's "endpoint", or for "rotor" the
    // next entry of rpc_endpoints, taken and advanced in one step.
    std::string choose_endpoint();
    // Runs `script` (a path below the configuration root) with `argument` and the chosen
    // "endpoint" as its one argument, prints its whole output on the console and returns it;
    // nothing when `should_end`, asked every look interval, ended the script first.
    std::optional<std::string> call_script(const std::string& script, nlohmann::json argument,
                                           const std::function<bool()>& should_end);

    // ---- Wallet fetcher (wallet_fetcher.cpp) ----------------------------------------------

    // One poll of the wallet script; true when it succeeded.
    bool wallet_poll();
    // Writes a complete answer into the fields and maps and makes the adapter operative, unless
    // the maps were written since the script was called at `asked` (a fall empties them): the
    // answer then sets back nothing and does not raise the flag. Each field is written unless set
    // since then.
    void apply_wallet_answer(const uniswap::WalletAnswer& answer, time_point asked);

    // ---- Members, in declaration order ----------------------------------------------------

    // The entry of rpc_endpoints that the next "rotor" call takes.
    std::atomic<int> rpc_endpoint_index{0};
    // Set by the start-up step when it has started the wallet fetcher; worker thread only.
    bool wallet_fetcher_started = false;

    // Tests point these at their own folder, limit and interval before `run`.
    std::string configuration_root = commons::PATH;
    std::chrono::nanoseconds wallet_script_time_limit{WALLET_SCRIPT_TIME_LIMIT};
    std::chrono::milliseconds look_interval{LOOK_INTERVAL};

private:
    void wallet_fetcher_loop();
    // Whether the fetcher polls again: the adapter starts or runs and is not being destroyed.
    bool fetching() const;
    // Waits one look interval, or less when the adapter ends.
    void wait_briefly();
    // Runs `body` on a detached thread that the destructor waits for. Throws std::system_error
    // when no thread can be made.
    void start_thread(std::function<void()> body, const char* context);
    // Runs the task on its own thread: its argument built from the record, its script call and
    // its one report.
    template <typename Task>
    void start_task(const std::shared_ptr<Task>& task, std::recursive_mutex& queue_mutex,
                    const char* script, const char* context,
                    const std::function<nlohmann::json(const Task&)>& build_argument,
                    void (Server::*succeed)(const std::shared_ptr<Task>&),
                    void (Server::*fail)(const std::shared_ptr<Task>&, const std::string&));
    // A task's script call and its one report.
    void run_task(const char* script, const char* context,
                  const std::function<nlohmann::json()>& build_argument,
                  const std::function<void()>& report_succeed,
                  const std::function<void(const std::string&)>& report_failed);

    // Spaces the wallet polls after failures; good polls follow each other at once.
    ReconnectSpacing poll_spacing{SOURCE_RECONNECT_TIMEOUT};
    std::atomic<bool> ending{false};
    // Guards running_threads; lifetime_changed wakes the fetcher's waits and the destructor.
    std::mutex lifetime_mutex;
    std::condition_variable lifetime_changed;
    // The wallet fetcher and the task threads still running.
    int running_threads = 0;
};

}  // namespace tavro::adapters
