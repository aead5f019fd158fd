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

// A task command that must not start its task, and how it is answered: by the task's update,
// finished and failed with `answer` as its note, or, when it carries no task id to answer, by an
// error journal record `answer`.
struct RefusedTask {
    std::uint16_t command;
    std::vector<std::string> parts;
    std::string answer;
};

const std::string NOT_ABOVE_ZERO = ": not a finite number above zero";
const std::string NOT_A_TOKEN = ": not a token the adapter knows (ETH, WETH, USDC, USDT)";
const std::string NOT_A_BANDWIDTH = ": not a whole number from 1 to 2147483647";
const std::string NOT_A_POSITION = ": not a whole number from 0 to 2147483647";
const std::string NOT_AN_ID = ": not an identifier of the alphabet 0-9, A-Z, a-z";
const auto SWAP = events::BlockchainSwapTask::topic;
const auto MINT = events::BlockchainMintTask::topic;
const auto REMOVE = events::BlockchainRemoveTask::topic;

const std::vector<RefusedTask> REFUSED_TASKS = {
    {SWAP, {"S2", "WETH", "USDC", "-5"}, "Item 3 (amount) holds \"-5\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S3", "WETH", "USDC", "0"}, "Item 3 (amount) holds \"0\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S5", "WETH", "USDC", "nan"}, "Item 3 (amount) holds \"nan\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S6", "WETH", "USDC", "inf"}, "Item 3 (amount) holds \"inf\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S7", "WETH", "USDC", "1e999"}, "Item 3 (amount) holds \"1e999\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S8", "WETH", "USDC", "abc"}, "Item 3 (amount) holds \"abc\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S9", "WETH", "USDC", "0.25abc"}, "Item 3 (amount) holds \"0.25abc\"" + NOT_ABOVE_ZERO},
    {SWAP, {"S10", "WETH", "DOGE", "1"}, "Item 2 (token out) holds \"DOGE\"" + NOT_A_TOKEN},
    {SWAP, {"S11", "weth", "USDC", "1"}, "Item 1 (token in) holds \"weth\"" + NOT_A_TOKEN},
    {SWAP,
     {"S4", "WETH"},
     "Item 2 (token out) is missing: the command carries only 2 of its 4 items"},
    {SWAP,
     {"S-1", "WETH", "USDC", "0.25"},
     "BlockchainSwapTask is refused: Item 0 (task id) holds \"S-1\"" + NOT_AN_ID +
         "; the frame's payload is \"S-1\\x1FWETH\\x1FUSDC\\x1F0.25\""},
    {MINT,
     {"M1", "WETH", "USDC", "0.5", "1250", "0.05"},
     "Item 5 (bandwidth) holds \"0.05\"" + NOT_A_BANDWIDTH},
    {MINT,
     {"M2", "WETH", "USDC", "0.5", "1250", "0"},
     "Item 5 (bandwidth) holds \"0\"" + NOT_A_BANDWIDTH},
    {MINT,
     {"M3", "WETH", "USDC", "0.5", "1250", "3000000000"},
     "Item 5 (bandwidth) holds \"3000000000\"" + NOT_A_BANDWIDTH},
    {MINT,
     {"M4", "WETH", "USDC", "-0.5", "1250", "60"},
     "Item 3 (amount0) holds \"-0.5\"" + NOT_ABOVE_ZERO},
    {MINT,
     {"M5", "WETH", "USDC", "0.5", "inf", "60"},
     "Item 4 (amount1) holds \"inf\"" + NOT_ABOVE_ZERO},
    {MINT,
     {"M6", "WETH", "PEPE", "0.5", "1250", "60"},
     "Item 2 (token1) holds \"PEPE\"" + NOT_A_TOKEN},
    {MINT,
     {},
     "BlockchainMintTask is refused: Item 0 (task id) is missing: the command carries "
     "only 0 of its 6 items; the frame's payload is \"\""},
    {REMOVE, {"R2", "notanumber"}, "Item 1 (position id) holds \"notanumber\"" + NOT_A_POSITION},
    {REMOVE, {"R3", "12.5"}, "Item 1 (position id) holds \"12.5\"" + NOT_A_POSITION},
    {REMOVE, {"R4", "-7"}, "Item 1 (position id) holds \"-7\"" + NOT_A_POSITION},
    {REMOVE, {"R5"}, "Item 1 (position id) is missing: the command carries only 1 of its 2 items"},
    {REMOVE,
     {"R-2", "5"},
     "BlockchainRemoveTask is refused: Item 0 (task id) holds \"R-2\"" + NOT_AN_ID +
         "; the frame's payload is \"R-2\\x1F5\""},
};

// A task of the same kind that the scripts run.
std::vector<std::string> runnable_task(std::uint16_t command, const std::string& id) {
    if (command == SWAP) return {id, "WETH", "USDC", "0.25"};
    if (command == MINT) return {id, "WETH", "USDC", "0.5", "1250", "60"};
    return {id, "123456"};
}

// What the scripts receive for those tasks, but the endpoint and the key.
const std::map<std::string, nlohmann::json> RUNNABLE_ARGUMENTS = {
    {"swap", {{"amount", 0.25}, {"token0", "WETH"}, {"token1", "USDC"}}},
    {"mint",
     {{"amount0", 0.5},
      {"amount1", 1250.0},
      {"bandwidth", 60},
      {"fee", 500},
      {"token0", "WETH"},
      {"token1", "USDC"}}},
    {"remove", {{"position_id", 123456}}},
};

// Each refused command is answered at once and starts no script, and the connection reads on:
// the next command is answered, and at the end a runnable task of each kind runs.
TEST(UniswapTasks, ACommandThatCannotStartItsTaskIsAnsweredAndNoScriptRuns) {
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
    ConsoleCapture console;

    for (const auto& refused : REFUSED_TASKS) {
        const std::string frame = ipn_frame(refused.command, items(refused.parts));
        SCOPED_TRACE(frame);
        client->send(frame);
        if (refused.answer.rfind("Item ", 0) != 0) {
            const auto journal =
                ipn_frame(events::Broadcast_JournalRecord::topic, items({refused.answer, "2"}));
            ASSERT_TRUE(
                client->wait_for([&](const std::string& frame) { return frame == journal; }));
            continue;
        }
        const std::string id = refused.parts.front();
        ASSERT_TRUE(UniswapHarness::wait_until([&] { return updates(*client).count(id); }));
        const auto found = updates(*client);
        const auto& sequence = found.at(id);
        ASSERT_EQ(sequence.size(), 1u);
        EXPECT_EQ(sequence[0].at("state"), 7);
        EXPECT_EQ(sequence[0].at("result"), 2);
        EXPECT_EQ(sequence[0].at("fail_reason"), 0);
        EXPECT_EQ(sequence[0].at("note"), refused.answer);
    }

    for (const auto command : {SWAP, MINT, REMOVE}) {
        client->send(ipn_frame(command, items(runnable_task(command, "OK"))));
    }
    ASSERT_TRUE(UniswapHarness::wait_until([&] {
        harness.adapter->worker_cycle();
        const auto found = updates(*client);
        return found.count("OK") && found.at("OK").size() == 6;
    }));
    const auto found = updates(*client);
    for (const auto& update : found.at("OK")) {
        if (update.at("state") == 7) {
            EXPECT_EQ(update.at("result"), 1);
        }
    }
    // The scripts ran for the runnable tasks alone.
    for (const auto& [script, expected] : RUNNABLE_ARGUMENTS) {
        const auto calls = harness.standin.calls(script);
        ASSERT_EQ(calls.size(), 1u) << script;
        auto argument = calls.front().argument();
        argument.erase("endpoint");
        argument.erase("key");
        EXPECT_EQ(argument, expected) << script;
    }
    EXPECT_FALSE(console.contains("UNHANDLED EXCEPTION")) << console.text();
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
