#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "uniswap_harness.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using blockchain::Tokens;

nlohmann::json task_scenario(const nlohmann::json& step) {
    return {{"fetch_wallet", {{"otherwise", {{"wait_for", "never"}}}}},
            {"swap", {{"otherwise", step}}},
            {"mint", {{"otherwise", step}}},
            {"remove", {{"otherwise", step}}}};
}

struct Outcome {
    BlockchainTaskResult result;
    std::string note;
};

template <typename Task>
Outcome outcome_of(std::recursive_mutex& mutex, const std::shared_ptr<Task>& task) {
    std::lock_guard lock(mutex);
    return {task->result, task->note};
}

// The task updates the clients received, by task id: each update's JSON object.
std::map<std::string, std::vector<nlohmann::json>> updates(const IpnTestClient& client) {
    std::map<std::string, std::vector<nlohmann::json>> found;
    for (const auto topic :
         {events::BlockchainSwapTaskUpdate::topic, events::BlockchainMintTaskUpdate::topic,
          events::BlockchainRemoveTaskUpdate::topic}) {
        for (const auto& payload : payloads(client.frames(), topic)) {
            const auto update = nlohmann::json::parse(payload);
            found[update.at("id")].push_back(update);
        }
    }
    return found;
}

TEST(UniswapTasks, RunThroughTheCoreQueuesAndAreReportedFinished) {
    UniswapHarness harness;
    harness.standin.scenario(
        {{"fetch_wallet",
          {{"calls", {raw(fixture("wallet_full.json"))}}, {"otherwise", {{"wait_for", "never"}}}}},
         {"swap", {{"otherwise", raw(fixture("task_success.json"))}}},
         {"mint", {{"otherwise", raw(fixture("task_success.json"))}}},
         {"remove", {{"otherwise", raw(fixture("task_success.json"))}}}});
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    ASSERT_TRUE(UniswapHarness::wait_until([&] { return harness.adapter->operative.get(); }));

    client->send(
        ipn_frame(events::BlockchainSwapTask::topic, items({"SWAP1", "WETH", "USDC", "0.25"})));
    client->send(ipn_frame(events::BlockchainMintTask::topic,
                           items({"MINT1", "WETH", "USDC", "0.5", "1250", "60"})));
    client->send(ipn_frame(events::BlockchainRemoveTask::topic, items({"REMOVE1", "123456"})));
    const std::vector<std::string> ids{"SWAP1", "MINT1", "REMOVE1"};
    ASSERT_TRUE(UniswapHarness::wait_until([&] {
        harness.adapter->worker_cycle();
        const auto found = updates(*client);
        for (const auto& id : ids) {
            if (!found.count(id) || found.at(id).back().at("state") != 7) return false;
        }
        return true;
    }));

    const auto found = updates(*client);
    for (const auto& id : ids) {
        const auto& sequence = found.at(id);
        ASSERT_EQ(sequence.size(), 2u) << id;
        EXPECT_EQ(sequence[0].at("state"), 5) << id;
        EXPECT_EQ(sequence[1].at("state"), 7) << id;
        EXPECT_EQ(sequence[1].at("result"), 1) << id;
        EXPECT_EQ(sequence[1].at("note"), "") << id;
    }
    EXPECT_EQ(harness.standin.calls("swap").front().argument().at("amount"), 0.25);
    EXPECT_EQ(harness.standin.calls("mint").front().argument().at("amount1"), 1250.0);
    EXPECT_EQ(harness.standin.calls("remove").front().argument().at("position_id"), 123456);
}

struct AnswerCase {
    std::string name;
    nlohmann::json step;
    BlockchainTaskResult result;
    // The note exactly, or for the JSON library's errors the start of its text.
    std::string note;
};

void PrintTo(const AnswerCase& value, std::ostream* os) { *os << value.name; }

class TaskAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TaskAnswer, DecidesTheOutcome) {
    UniswapHarness harness;
    harness.standin.scenario(task_scenario(GetParam().step));
    auto task = swap_task("T1", Tokens::WETH, Tokens::USDC, 0.25);
    harness.adapter->blockchain_swap_proc(task);
    ASSERT_TRUE(wait_finished(*harness.adapter, task));
    const auto outcome = outcome_of(harness.adapter->swap_tasks_mutex, task);
    EXPECT_EQ(outcome.result, GetParam().result);
    if (GetParam().note.rfind("[json.exception", 0) == 0) {
        EXPECT_THAT(outcome.note, ::testing::StartsWith(GetParam().note));
    } else {
        EXPECT_EQ(outcome.note, GetParam().note);
    }
}

AnswerCase succeeds(const std::string& name, const std::string& file) {
    return {name, raw(fixture(file)), BlockchainTaskResult::succeeded, ""};
}

AnswerCase fails(const std::string& name, const nlohmann::json& step, const std::string& note) {
    return {name, step, BlockchainTaskResult::failed, note};
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskAnswer,
    ::testing::Values(
        succeeds("EmptyError", "task_success.json"), succeeds("NoError", "task_error_absent.json"),
        succeeds("NullError", "task_error_null.json"),
        succeeds("FalseError", "task_error_false.json"),
        succeeds("ZeroError", "task_error_zero.json"),
        succeeds("EmptyArrayError", "task_error_empty_array.json"),
        succeeds("EmptyObjectError", "task_error_empty_object.json"),
        succeeds("JustNull", "task_answer_null.json"),
        fails("TextError", raw(fixture("task_error_text.json")), "execution reverted: STF"),
        fails("ObjectError", raw(fixture("task_error_object.json")),
              R"({"code":-32000,"message":"insufficient funds for gas * price + value"})"),
        fails("TrueError", raw(fixture("task_error_true.json")), "true"),
        fails("NumberError", raw(fixture("task_error_number.json")), "3"),
        fails("ArrayAnswer", raw(fixture("task_answer_array.json")),
              "[json.exception.type_error.305]"),
        fails("EmptyOutput", raw(""), "[json.exception.parse_error.101]"),
        fails("Garbage", raw(fixture("task_garbage.txt")), "[json.exception.parse_error.101]"),
        // Far deeper than a thread's stack could write back as text.
        fails("DeeplyNestedError",
              raw("{\"error\":" + std::string(200000, '[') + std::string(200000, ']') + "}"),
              "The answer nests deeper than 512 levels"),
        // The exit status of a task script is not looked at.
        AnswerCase{"NonZeroExit",
                   {{"raw", fixture("task_success.json")}, {"exit", 3}},
                   BlockchainTaskResult::succeeded,
                   ""}),
    [](const auto& info) { return info.param.name; });

TEST(UniswapTasks, AScriptFailureIsShownWithTheWholeOutput) {
    ConsoleCapture console;
    UniswapHarness harness;
    harness.standin.scenario(task_scenario(raw(fixture("task_error_text.json"))));
    auto mint = mint_task("M1", 0.5, 1000, 10);
    harness.adapter->blockchain_mint_proc(mint);
    ASSERT_TRUE(wait_finished(*harness.adapter, mint));
    const auto outcome = outcome_of(harness.adapter->mint_tasks_mutex, mint);
    EXPECT_EQ(outcome.result, BlockchainTaskResult::failed);
    EXPECT_EQ(outcome.note, "execution reverted: STF");
    EXPECT_TRUE(console.contains("ORIGINAL MESSAGE:"));
    EXPECT_TRUE(console.contains(R"({"error":"execution reverted: STF"})"));
    EXPECT_TRUE(console.contains("tavro::adapters::UniswapServer::blockchain_mint_proc()"));

    auto remove = remove_task("R1", 7);
    harness.adapter->blockchain_remove_proc(remove);
    ASSERT_TRUE(wait_finished(*harness.adapter, remove));
    EXPECT_EQ(outcome_of(harness.adapter->remove_tasks_mutex, remove).note,
              "execution reverted: STF");
    EXPECT_TRUE(console.contains("tavro::adapters::UniswapServer::blockchain_remove_proc()"));
}

TEST(UniswapTasks, AnUnknownTokenFailsBeforeAnyScriptRuns) {
    UniswapHarness harness;
    harness.standin.scenario(task_scenario(raw(fixture("task_success.json"))));
    auto swap = swap_task("T1", Tokens::WETH, nullptr, 0.25);
    auto mint = mint_task("T2", 0.5, 1000, 10);
    mint->token0 = nullptr;
    harness.adapter->blockchain_swap_proc(swap);
    harness.adapter->blockchain_mint_proc(mint);
    ASSERT_TRUE(wait_finished(*harness.adapter, swap));
    ASSERT_TRUE(wait_finished(*harness.adapter, mint));
    EXPECT_EQ(outcome_of(harness.adapter->swap_tasks_mutex, swap).note, "Unknown token");
    EXPECT_EQ(outcome_of(harness.adapter->mint_tasks_mutex, mint).note, "Unknown token");
    EXPECT_EQ(outcome_of(harness.adapter->mint_tasks_mutex, mint).result,
              BlockchainTaskResult::failed);
    EXPECT_TRUE(harness.standin.calls().empty());
}

TEST(UniswapTasks, AnUnknownSymbolFromAClientFailsItsTaskAndTheAdapterGoesOn) {
    UniswapHarness harness;
    harness.standin.scenario(
        {{"fetch_wallet",
          {{"calls", {raw(fixture("wallet_full.json"))}}, {"otherwise", {{"wait_for", "never"}}}}},
         {"swap", {{"otherwise", raw(fixture("task_success.json"))}}}});
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    ASSERT_TRUE(UniswapHarness::wait_until([&] { return harness.adapter->operative.get(); }));

    client->send(
        ipn_frame(events::BlockchainSwapTask::topic, items({"BAD1", "WETH", "DOGE", "1"})));
    client->send(
        ipn_frame(events::BlockchainSwapTask::topic, items({"GOOD1", "USDC", "WETH", "100"})));
    ASSERT_TRUE(UniswapHarness::wait_until([&] {
        harness.adapter->worker_cycle();
        const auto found = updates(*client);
        return found.count("BAD1") && found.at("BAD1").back().at("state") == 7 &&
               found.count("GOOD1") && found.at("GOOD1").back().at("state") == 7;
    }));
    const auto found = updates(*client);
    EXPECT_EQ(found.at("BAD1").back().at("note"), "Unknown token");
    EXPECT_EQ(found.at("GOOD1").back().at("result"), 1);
    EXPECT_EQ(harness.standin.calls("swap").size(), 1u);
}

TEST(UniswapTasks, RunSideBySideWithTheWalletFetcherEachReportedOnce) {
    UniswapHarness harness;
    const nlohmann::json held = {{"wait_for", "release"}, {"answer", {{"error", ""}}}};
    harness.standin.scenario(
        {{"fetch_wallet",
          {{"calls",
            {raw(fixture("wallet_full.json")), raw_after("release", fixture("wallet_full.json"))}},
           {"otherwise", {{"wait_for", "never"}}}}},
         {"swap", {{"otherwise", held}}},
         {"mint", {{"otherwise", held}}},
         {"remove", {{"otherwise", held}}}});
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    auto swap = swap_task("S1", Tokens::WETH, Tokens::USDC, 0.25);
    auto second_swap = swap_task("S2", Tokens::USDC, Tokens::WETH, 100);
    auto mint = mint_task("M1", 0.5, 1000, 10);
    auto remove = remove_task("R1", 7);
    harness.adapter->blockchain_swap_proc(swap);
    harness.adapter->blockchain_swap_proc(second_swap);
    harness.adapter->blockchain_mint_proc(mint);
    harness.adapter->blockchain_remove_proc(remove);

    // All run at once: every script has started and none has answered.
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 2));
    ASSERT_TRUE(harness.standin.wait_for_calls("mint", 1));
    ASSERT_TRUE(harness.standin.wait_for_calls("remove", 1));
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    for (const auto& call : harness.standin.calls()) {
        if (call.call == 1 || call.script != "fetch_wallet") {
            EXPECT_FALSE(call.end.has_value()) << call.script;
        }
    }
    harness.standin.release("release");

    ASSERT_TRUE(wait_finished(*harness.adapter, swap));
    ASSERT_TRUE(wait_finished(*harness.adapter, second_swap));
    ASSERT_TRUE(wait_finished(*harness.adapter, mint));
    ASSERT_TRUE(wait_finished(*harness.adapter, remove));
    ASSERT_TRUE(UniswapHarness::wait_until([&] { return updates(*client).size() == 4; }));
    harness.destroy();
    for (const auto& [id, sequence] : updates(*client)) {
        ASSERT_EQ(sequence.size(), 1u) << id;
        EXPECT_EQ(sequence.front().at("result"), 1) << id;
    }
}

TEST(UniswapTasks, DestroyingTheAdapterWaitsForRunningTasks) {
    UniswapHarness harness;
    harness.standin.scenario(task_scenario({{"wait_for", "release"}, {"answer", {{"error", ""}}}}));
    auto task = swap_task("T1", Tokens::WETH, Tokens::USDC, 0.25);
    harness.adapter->blockchain_swap_proc(task);
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 1));

    std::atomic<bool> destroying{false};
    std::thread releaser([&] {
        UniswapHarness::wait_until([&] { return destroying.load(); });
        harness.standin.release("release");
    });
    destroying = true;
    harness.destroy();
    releaser.join();
    // Every task thread has ended: the record is the test's alone.
    EXPECT_EQ(task->state, BlockchainTaskState::finished);
    EXPECT_EQ(task->result, BlockchainTaskResult::succeeded);
}

}  // namespace
}  // namespace tavro::test
