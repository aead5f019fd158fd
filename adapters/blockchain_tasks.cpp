#include "adapters/server.hpp"
#include "app/console.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

const char* const INOPERATIVE = "Adapter is inoperative";

std::string symbol_of(const std::shared_ptr<blockchain::Token>& token) {
    return token ? token->symbol : "null";
}

// Finishes a task as the venue reports it.
template <typename Task>
void finish(Task& task, BlockchainTaskResult result) {
    task.state = BlockchainTaskState::finished;
    task.result = result;
}

}  // namespace

void Server::blockchain_swap(const uid& task_uid,
                             const std::shared_ptr<blockchain::Token>& token_in,
                             const std::shared_ptr<blockchain::Token>& token_out,
                             const AssetAmount& amount) {
    auto task = std::make_shared<blockchain::SwapTaskOnServer>();
    task->id = task_uid;
    task->token_in = token_in;
    task->token_out = token_out;
    task->amount.value = amount.value;
    std::lock_guard lock(swap_tasks_mutex);
    swap_tasks.push_back(std::move(task));
}

void Server::blockchain_mint(const uid& task_uid, const std::shared_ptr<blockchain::Token>& token0,
                             const std::shared_ptr<blockchain::Token>& token1,
                             const AssetAmount& amount0, const AssetAmount& amount1,
                             const int& bandwidth) {
    auto task = std::make_shared<blockchain::MintTask>();
    task->id = task_uid;
    task->token0 = token0;
    task->token1 = token1;
    task->amount0.value = amount0.value;
    task->amount1.value = amount1.value;
    task->bandwidth = bandwidth;
    std::lock_guard lock(mint_tasks_mutex);
    mint_tasks.push_back(std::move(task));
}

void Server::blockchain_remove(const uid& task_uid, const int& position_number) {
    auto task = std::make_shared<blockchain::RemoveTask>();
    task->id = task_uid;
    task->position_id = position_number;
    std::lock_guard lock(remove_tasks_mutex);
    remove_tasks.push_back(std::move(task));
}

void Server::notify_blockchain_swap_task_update(
    const std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    broadcast_event(events::BlockchainSwapTaskUpdate::topic, task->dump());
}

void Server::notify_blockchain_mint_task_update(const std::shared_ptr<blockchain::MintTask>& task) {
    broadcast_event(events::BlockchainMintTaskUpdate::topic, task->dump());
}

void Server::notify_blockchain_remove_task_update(
    const std::shared_ptr<blockchain::RemoveTask>& task) {
    broadcast_event(events::BlockchainRemoveTaskUpdate::topic, task->dump());
}

// The reports take the queue's lock, which is recursive, so a venue may also report from inside
// its task operation on the worker thread.
void Server::report_blockchain_swap_task_succeed(
    const std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    std::lock_guard lock(swap_tasks_mutex);
    finish(*task, BlockchainTaskResult::succeeded);
    notify_blockchain_swap_task_update(task);
}

void Server::report_blockchain_swap_task_failed(
    const std::shared_ptr<blockchain::SwapTaskOnServer>& task, const std::string& message) {
    std::lock_guard lock(swap_tasks_mutex);
    finish(*task, BlockchainTaskResult::failed);
    task->note = message;
    notify_blockchain_swap_task_update(task);
}

void Server::report_blockchain_mint_task_succeed(
    const std::shared_ptr<blockchain::MintTask>& task) {
    std::lock_guard lock(mint_tasks_mutex);
    finish(*task, BlockchainTaskResult::succeeded);
    notify_blockchain_mint_task_update(task);
}

void Server::report_blockchain_mint_task_failed(const std::shared_ptr<blockchain::MintTask>& task,
                                                const std::string& message) {
    std::lock_guard lock(mint_tasks_mutex);
    finish(*task, BlockchainTaskResult::failed);
    task->note = message;
    notify_blockchain_mint_task_update(task);
}

void Server::report_blockchain_remove_task_succeed(
    const std::shared_ptr<blockchain::RemoveTask>& task) {
    std::lock_guard lock(remove_tasks_mutex);
    finish(*task, BlockchainTaskResult::succeeded);
    notify_blockchain_remove_task_update(task);
}

void Server::report_blockchain_remove_task_failed(
    const std::shared_ptr<blockchain::RemoveTask>& task, const std::string& message) {
    std::lock_guard lock(remove_tasks_mutex);
    finish(*task, BlockchainTaskResult::failed);
    task->note = message;
    notify_blockchain_remove_task_update(task);
}

// The venue gets its own share of each task it runs: it may move it away (into the thread that
// runs the task), and the queue still holds the task.
void Server::step_task_queues() {
    {
        std::lock_guard lock(swap_tasks_mutex);
        for (auto& task : swap_tasks) {
            if (task->state == BlockchainTaskState::queued) {
                console::log("A new swap task \"" + task->id.text +
                             "\" is in queue:" + " Token In: " + symbol_of(task->token_in) +
                             " Token Out: " + symbol_of(task->token_out) +
                             " Amount: " + task->amount.as_string(true));
                if (operative.get()) {
                    task->state = BlockchainTaskState::accepted;
                } else {
                    finish(*task, BlockchainTaskResult::failed);
                    task->note = INOPERATIVE;
                    task->fail_reason = 2;
                }
                notify_blockchain_swap_task_update(task);
            }
            if (task->state == BlockchainTaskState::accepted) {
                task->state = BlockchainTaskState::running;
                auto handed = task;
                blockchain_swap_proc(handed);
            }
        }
    }
    {
        std::lock_guard lock(mint_tasks_mutex);
        for (auto& task : mint_tasks) {
            if (task->state == BlockchainTaskState::queued) {
                console::log("A new mint task \"" + task->id.text +
                             "\" is in queue:" + " Token0: " + symbol_of(task->token0) +
                             " Token1: " + symbol_of(task->token1) +
                             " Amount0: " + task->amount0.as_string(true) +
                             " Amount1: " + task->amount1.as_string(true) +
                             " Bandwidth: " + std::to_string(task->bandwidth) + " ticks");
                if (operative.get()) {
                    task->state = BlockchainTaskState::accepted;
                } else {
                    finish(*task, BlockchainTaskResult::failed);
                    task->note = INOPERATIVE;
                }
                notify_blockchain_mint_task_update(task);
            }
            if (task->state == BlockchainTaskState::accepted) {
                task->state = BlockchainTaskState::running;
                auto handed = task;
                blockchain_mint_proc(handed);
            }
        }
    }
    {
        std::lock_guard lock(remove_tasks_mutex);
        for (auto& task : remove_tasks) {
            if (task->state == BlockchainTaskState::queued) {
                console::log("A new remove position task \"" + task->id.text + "\" is in queue:" +
                             " Position ID: " + std::to_string(task->position_id));
                if (operative.get()) {
                    task->state = BlockchainTaskState::accepted;
                } else {
                    finish(*task, BlockchainTaskResult::failed);
                    task->note = INOPERATIVE;
                }
                notify_blockchain_remove_task_update(task);
            }
            if (task->state == BlockchainTaskState::accepted) {
                task->state = BlockchainTaskState::running;
                auto handed = task;
                blockchain_remove_proc(handed);
            }
        }
    }
}

}  // namespace tavro::adapters
