/*
 * Turns a swap, mint or remove record into one script run on a detached thread, followed by a
 * success or failure report. The three venue calls differ in script, queue lock, argument fields
 * and report methods; they hand these to start_task, which does not wait for the script. On the
 * new thread run_task builds the argument, calls the script, judges its answer and reports.
 * start_thread keeps the count in running_threads, under lifetime_mutex, that the destructor waits
 * on.
 */
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "adapters/uniswap/task_answer.hpp"
#include "adapters/uniswap/uniswap_server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr char SWAP_SCRIPT[] = "webapp/uniswap/swap.js";
constexpr char MINT_SCRIPT[] = "webapp/uniswap/mint.js";
constexpr char REMOVE_SCRIPT[] = "webapp/uniswap/remove.js";
// Detached threads keep bare pointers to these texts, so they need static storage.
constexpr char SWAP_CONTEXT[] = "tavro::adapters::UniswapServer::blockchain_swap_proc()";
constexpr char MINT_CONTEXT[] = "tavro::adapters::UniswapServer::blockchain_mint_proc()";
constexpr char REMOVE_CONTEXT[] = "tavro::adapters::UniswapServer::blockchain_remove_proc()";
// Liquidity goes into the pool of this fee tier, in hundredths of a basis point.
constexpr int POOL_FEE = 500;

// The symbol sent for a token; a token the client named but the adapter does not know has none.
std::string symbol_of(const std::shared_ptr<blockchain::Token>& token) {
    // Thrown while run_task builds the argument, so the script is not called and the task is
    // reported as failed.
    if (!token) throw tavro::exception("Unknown token", "");
    return token->symbol;
}

}  // namespace

// Callers name Task explicitly because a lambda cannot be deduced as a std::function. The mutex is
// captured by reference and the two texts by pointer, so all three must outlive the thread.
template <typename Task>
void UniswapServer::start_task(const std::shared_ptr<Task>& task, std::recursive_mutex& queue_mutex,
                               const char* script, const char* context,
                               const std::function<nlohmann::json(const Task&)>& build_argument,
                               void (Server::*succeed)(const std::shared_ptr<Task>&),
                               void (Server::*fail)(const std::shared_ptr<Task>&,
                                                    const std::string&)) {
    auto failed = [this, task, fail](const std::string& note) { (this->*fail)(task, note); };
    try {
        // The closure copies build_argument, since the caller's temporary is gone once start_task
        // returns, and shares ownership of the record until its report.
        start_thread(
            [this, task, &queue_mutex, script, context, build_argument, succeed, failed] {
                run_task(
                    script, context,
                    [&] {
                        // The record is read under its queue's lock, as the worker reads it.
                        std::lock_guard lock(queue_mutex);
                        // The lock is released once the argument is built, before the script
                        // starts, so a long script does not hold up the queue.
                        return build_argument(*task);
                    },
                    [&] { (this->*succeed)(task); }, failed);
            },
            context);
    } catch (const std::system_error& e) {
        // No thread was made and the body never ran, so this report comes from the calling thread.
        failed(e.what());
    }
}

void UniswapServer::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    start_task<blockchain::SwapTaskOnServer>(
        task, swap_tasks_mutex, SWAP_SCRIPT, SWAP_CONTEXT,
        [this](const blockchain::SwapTaskOnServer& swap) {
            // The direction travels only in the names: token_in is sent as token0 and token_out as
            // token1.
            return nlohmann::json{{"amount", swap.amount.value},
                                  {"key", registry->get_string("privkey", "")},
                                  {"token0", symbol_of(swap.token_in)},
                                  {"token1", symbol_of(swap.token_out)}};
        },
        &Server::report_blockchain_swap_task_succeed, &Server::report_blockchain_swap_task_failed);
}

void UniswapServer::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    start_task<blockchain::MintTask>(
        task, mint_tasks_mutex, MINT_SCRIPT, MINT_CONTEXT,
        [this](const blockchain::MintTask& mint) {
            // The fee of 500 is 5 basis points, or 0.05%.
            return nlohmann::json{{"amount0", mint.amount0.value},
                                  {"amount1", mint.amount1.value},
                                  {"bandwidth", mint.bandwidth},
                                  {"fee", POOL_FEE},
                                  {"key", registry->get_string("privkey", "")},
                                  {"token0", symbol_of(mint.token0)},
                                  {"token1", symbol_of(mint.token1)}};
        },
        &Server::report_blockchain_mint_task_succeed, &Server::report_blockchain_mint_task_failed);
}

void UniswapServer::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    start_task<blockchain::RemoveTask>(
        task, remove_tasks_mutex, REMOVE_SCRIPT, REMOVE_CONTEXT,
        [this](const blockchain::RemoveTask& remove) {
            return nlohmann::json{{"key", registry->get_string("privkey", "")},
                                  {"position_id", remove.position_id}};
        },
        &Server::report_blockchain_remove_task_succeed,
        &Server::report_blockchain_remove_task_failed);
}

void UniswapServer::start_thread(std::function<void()> body, const char* context) {
    {
        std::lock_guard lock(lifetime_mutex);
        // Counted before the thread exists; otherwise the destructor could see zero while a thread
        // is still starting.
        ++running_threads;
    }
    auto finished = [this] {
        std::lock_guard lock(lifetime_mutex);
        --running_threads;
        // Notified under the lock: the destructor cannot go on before this thread lets go.
        lifetime_changed.notify_all();
    };
    try {
        std::thread([body = std::move(body), finished, context] {
            // An exception leaving a thread's function would terminate the process, so it is
            // printed here and the count still drops.
            try {
                body();
            } catch (const std::exception& e) {
                console::exception(e, context);
            }
            finished();
        }).detach();
    } catch (const std::system_error&) {
        // Without this the destructor would wait forever for a thread that never started.
        finished();
        throw;
    }
}

void UniswapServer::run_task(const char* script, const char* context,
                             const std::function<nlohmann::json()>& build_argument,
                             const std::function<void()>& report_succeed,
                             const std::function<void(const std::string&)>& report_failed) {
    // Declared outside the try so that the handlers can attach it; it stays empty when the failure
    // comes before the script's output is returned.
    std::string output;
    std::optional<tavro::exception> failure;
    try {
        // Task scripts have no time limit: a swap may be past the point of no return.
        output = call_script(script, build_argument(), [] { return false; }).value_or("");
        // An answer of {"error":{"code":7}} fails with the note {"code":7}, while {"error":0}
        // succeeds.
        if (const auto note = uniswap::task_failure(output)) {
            failure.emplace(*note, output, context);
        }
    } catch (tavro::exception& e) {
        e.original_message = output;
        e.stacktrace.push_back(context);
        failure.emplace(std::move(e));
    } catch (const std::exception& e) {
        failure.emplace(e.what(), output, context);
    }
    // Reporting stays outside the try: an exception from report_succeed must not lead to a second,
    // contradictory report.
    if (!failure) {
        report_succeed();
        return;
    }
    console::exception(*failure, "");
    report_failed(failure->what());
}

}  // namespace tavro::adapters
