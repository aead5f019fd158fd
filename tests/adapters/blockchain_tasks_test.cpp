#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;

class TaskQueues : public ::testing::Test, public ServedAdapter {
protected:
    // Queues a task through its command and waits until the handler has appended it.
    template <typename Queue>
    void queue(std::uint16_t topic, const std::vector<std::string>& parts, Queue& tasks,
               std::recursive_mutex& mutex, std::size_t expected) {
        client->send(test::ipn_frame(topic, items(parts)));
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline;) {
            {
                std::lock_guard lock(mutex);
                if (tasks.size() >= expected) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the task never arrived";
    }

    std::vector<nlohmann::json> updates(std::uint16_t topic, const std::function<void()>& action) {
        std::vector<nlohmann::json> found;
        for (const auto& payload : sent(topic, action))
            found.push_back(nlohmann::json::parse(payload));
        return found;
    }
};

TEST_F(TaskQueues, AnAcceptedSwapGoesToTheVenueAndItsReportIsBroadcast) {
    venue.operative.set(true);
    queue(events::BlockchainSwapTask::topic, {"T1", "ETH", "USDC", "0.5"}, venue.swap_tasks,
          venue.swap_tasks_mutex, 1);
    ConsoleCapture console;
    auto accepted = updates(events::BlockchainSwapTaskUpdate::topic, [&] { harness.cycle(); });
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], nlohmann::json::parse(
                               R"({"amount":0.5,"fail_reason":0,"id":"T1","note":"","result":0,
                                   "state":5,"token_in":"ETH","token_out":"USDC"})"));
    EXPECT_TRUE(
        console.contains("A new swap task \"T1\" is in queue: Token In: ETH Token Out: "
                         "USDC Amount: 0.50000000 NTN"));
    EXPECT_EQ(venue.log.calls("blockchain_"), std::vector<std::string>{"blockchain_swap_proc T1"});
    ASSERT_TRUE(venue.last_swap_task);
    EXPECT_EQ(venue.last_swap_task->state, BlockchainTaskState::running);

    auto reported = updates(events::BlockchainSwapTaskUpdate::topic, [&] {
        venue.report_blockchain_swap_task_succeed(venue.last_swap_task);
    });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].at("state"), 7);
    EXPECT_EQ(reported[0].at("result"), 1);

    // A finished task stays in its queue and is never broadcast again.
    EXPECT_TRUE(
        updates(events::BlockchainSwapTaskUpdate::topic, [&] { harness.cycle(3); }).empty());
    EXPECT_EQ(venue.swap_tasks.size(), 1u);
}

struct Refused {
    std::string name;
    std::uint16_t command;
    std::vector<std::string> parts;
    std::uint16_t update;
    int fail_reason;
    std::string line;
};

void PrintTo(const Refused& value, std::ostream* os) { *os << value.name; }

class TaskRefusedWhileInoperative : public TaskQueues,
                                    public ::testing::WithParamInterface<Refused> {};

TEST_P(TaskRefusedWhileInoperative, FinishesFailedWithoutReachingTheVenue) {
    const auto& param = GetParam();
    client->send(test::ipn_frame(param.command, items(param.parts)));
    ConsoleCapture console;
    std::vector<nlohmann::json> refused;
    for (int attempt = 0; attempt < 500 && refused.empty(); ++attempt) {
        refused = updates(param.update, [&] { harness.cycle(); });
    }
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].at("state"), 7);
    EXPECT_EQ(refused[0].at("result"), 2);
    EXPECT_EQ(refused[0].at("fail_reason"), param.fail_reason);
    EXPECT_EQ(refused[0].at("note"), "Adapter is inoperative");
    EXPECT_TRUE(console.contains(param.line)) << console.text();
    EXPECT_TRUE(venue.log.calls("blockchain_").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TaskRefusedWhileInoperative,
    ::testing::Values(
        Refused{"Swap",
                events::BlockchainSwapTask::topic,
                {"T1", "WETH", "USDC", "2"},
                events::BlockchainSwapTaskUpdate::topic,
                2,
                "A new swap task \"T1\" is in queue: Token In: WETH Token Out: USDC Amount: "
                "2.00000000 NTN"},
        Refused{"Mint",
                events::BlockchainMintTask::topic,
                {"T2", "ETH", "USDT", "1.5", "3000", "60"},
                events::BlockchainMintTaskUpdate::topic,
                0,
                "A new mint task \"T2\" is in queue: Token0: ETH Token1: USDT Amount0: 1.50000000 "
                "NTN Amount1: 3000.00000000 NTN Bandwidth: 60 ticks"},
        Refused{"Remove",
                events::BlockchainRemoveTask::topic,
                {"T3", "12345"},
                events::BlockchainRemoveTaskUpdate::topic,
                0,
                "A new remove position task \"T3\" is in queue: Position ID: 12345"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TaskQueues, TasksAreSteppedInArrivalOrderAndFailedReportsKeepTheirFailReason) {
    venue.operative.set(true);
    for (std::size_t i = 1; i <= 3; ++i) {
        queue(events::BlockchainRemoveTask::topic, {"R" + std::to_string(i), std::to_string(i)},
              venue.remove_tasks, venue.remove_tasks_mutex, i);
    }
    harness.cycle();
    EXPECT_EQ(venue.log.calls("blockchain_"),
              (std::vector<std::string>{"blockchain_remove_proc R1", "blockchain_remove_proc R2",
                                        "blockchain_remove_proc R3"}));
    auto failed = updates(events::BlockchainRemoveTaskUpdate::topic, [&] {
        venue.report_blockchain_remove_task_failed(venue.last_remove_task, "reverted");
    });
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], nlohmann::json::parse(
                             R"({"fail_reason":0,"id":"R3","note":"reverted","position_id":3,
                                 "result":2,"state":7})"));
}

// The test venue moves the task it is handed into its own keeping, as a venue that runs the task
// on a thread of its own does.
TEST_F(TaskQueues, AVenueTakingItsTaskLeavesTheQueueWhole) {
    venue.operative.set(true);
    queue(events::BlockchainSwapTask::topic, {"S1", "ETH", "USDC", "1"}, venue.swap_tasks,
          venue.swap_tasks_mutex, 1);
    queue(events::BlockchainMintTask::topic, {"M1", "ETH", "USDC", "1", "2", "10"},
          venue.mint_tasks, venue.mint_tasks_mutex, 1);
    queue(events::BlockchainRemoveTask::topic, {"R1", "7"}, venue.remove_tasks,
          venue.remove_tasks_mutex, 1);
    harness.cycle(3);

    EXPECT_EQ(venue.log.calls("blockchain_"),
              (std::vector<std::string>{"blockchain_swap_proc S1", "blockchain_mint_proc M1",
                                        "blockchain_remove_proc R1"}));
    EXPECT_EQ(venue.swap_tasks.front(), venue.last_swap_task);
    EXPECT_EQ(venue.mint_tasks.front(), venue.last_mint_task);
    EXPECT_EQ(venue.remove_tasks.front(), venue.last_remove_task);
    EXPECT_EQ(venue.swap_tasks.front()->state, BlockchainTaskState::running);
}

TEST_F(TaskQueues, AVenueMayReportFromInsideItsTaskOperation) {
    venue.operative.set(true);
    queue(events::BlockchainMintTask::topic, {"M1", "ETH", "USDC", "1", "2", "10"},
          venue.mint_tasks, venue.mint_tasks_mutex, 1);
    harness.cycle();
    ASSERT_TRUE(venue.last_mint_task);
    // On the worker thread, with the queue's lock held by the step.
    auto reported = updates(events::BlockchainMintTaskUpdate::topic, [&] {
        std::lock_guard lock(venue.mint_tasks_mutex);
        venue.report_blockchain_mint_task_succeed(venue.last_mint_task);
    });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].at("result"), 1);
}

}  // namespace
}  // namespace tavro::adapters::testing
