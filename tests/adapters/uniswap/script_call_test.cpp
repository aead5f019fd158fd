#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "uniswap_harness.hpp"

namespace tavro::test {
namespace {

using blockchain::Tokens;

const std::string ENDPOINT = "https://arb.example/rpc";
const std::string USDC = "0xaf88d065e77c8cC2239327C5EDb3A432268e5831";
const std::string WETH = "0x82aF49447D8a07e3bd95BD0d56f35241523fBab1";

// Makes one call of a script: the wallet poll or a task.
using Trigger = std::function<void(UniswapHarness&)>;

void wallet_poll(UniswapHarness& harness) { harness.start(); }

Trigger swap(double amount) {
    return [amount](UniswapHarness& harness) {
        auto task = swap_task("T1", Tokens::WETH, Tokens::USDC, amount);
        harness.adapter->blockchain_swap_proc(task);
    };
}

void mint(UniswapHarness& harness) {
    auto task = mint_task("T2", 0.5, 1250.75, 60);
    harness.adapter->blockchain_mint_proc(task);
}

void remove(UniswapHarness& harness) {
    auto task = remove_task("T3", 123456);
    harness.adapter->blockchain_remove_proc(task);
}

struct ArgumentCase {
    std::string name;
    std::string members;
    std::string script;
    Trigger trigger;
    std::string argument;
};

void PrintTo(const ArgumentCase& value, std::ostream* os) { *os << value.name; }

class ScriptArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ScriptArguments, AreNodeTheScriptAndOneCompactJsonText) {
    UniswapHarness harness(GetParam().members);
    // The wallet script waits, so that exactly one call is made.
    harness.standin.scenario({{"fetch_wallet", {{"otherwise", {{"wait_for", "never"}}}}}});
    GetParam().trigger(harness);
    ASSERT_TRUE(harness.standin.wait_for_calls(GetParam().script, 1));
    const auto call = harness.standin.calls(GetParam().script).front();
    EXPECT_EQ(call.argv, (std::vector<std::string>{
                             "node", harness.standin.script_path(GetParam().script).string(),
                             GetParam().argument}));
}

const std::string MEMBERS =
    R"("wallet": "0xAbCdEfGhIjKlMnOp", "privkey": "0xKEY", "endpoint": "https://arb.example/rpc")";

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptArguments,
    ::testing::Values(
        ArgumentCase{"Wallet", MEMBERS, "fetch_wallet", wallet_poll,
                     R"({"endpoint":"https://arb.example/rpc","tokens":[")" + USDC + R"(",")" +
                         WETH + R"("],"wallet":"0xAbCdEfGhIjKlMnOp"})"},
        ArgumentCase{"Swap", MEMBERS, "swap", swap(0.25),
                     R"({"amount":0.25,"endpoint":"https://arb.example/rpc","key":"0xKEY",)"
                     R"("token0":"WETH","token1":"USDC"})"},
        ArgumentCase{"Mint", MEMBERS, "mint", mint,
                     R"({"amount0":0.5,"amount1":1250.75,"bandwidth":60,)"
                     R"("endpoint":"https://arb.example/rpc","fee":500,"key":"0xKEY",)"
                     R"("token0":"WETH","token1":"USDC"})"},
        ArgumentCase{
            "Remove", MEMBERS, "remove", remove,
            R"({"endpoint":"https://arb.example/rpc","key":"0xKEY","position_id":123456})"},
        ArgumentCase{"SwapWithoutKeyOrEndpoint", R"("wallet": "0xAbCdEfGhIjKlMnOp")", "swap",
                     swap(1),
                     R"({"amount":1.0,"endpoint":"","key":"","token0":"WETH","token1":"USDC"})"},
        ArgumentCase{"SwapOfAnUnsetAmount", MEMBERS, "swap",
                     swap(std::numeric_limits<double>::quiet_NaN()),
                     R"({"amount":null,"endpoint":"https://arb.example/rpc","key":"0xKEY",)"
                     R"("token0":"WETH","token1":"USDC"})"}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptCall, HandsEveryCharacterToTheScriptAndRunsNoOtherCommand) {
    const TemporaryFolder folder("uniswap-marks-");
    const auto marker = (folder.path / "marker").string();
    const std::string wallet =
        "0x\"q\" \\ & ; | $(touch " + marker + ") `touch " + marker + "` * [ab] ~ #\nx";
    const std::string key = "k\";touch " + marker + ";\"&touch " + marker + "|touch " + marker;
    const std::string endpoint = "https://rpc.example/v1?key=a&b=c;touch " + marker + " > x";
    const nlohmann::json members = {{"wallet", wallet}, {"privkey", key}, {"endpoint", endpoint}};
    const std::string text = members.dump();
    UniswapHarness harness(text.substr(1, text.size() - 2));
    harness.standin.scenario({{"fetch_wallet", {{"otherwise", {{"wait_for", "never"}}}}}});

    harness.start();
    swap(0.25)(harness);
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 1));
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 1));
    auto task = remove_task("T4", 1);
    harness.adapter->blockchain_remove_proc(task);
    ASSERT_TRUE(wait_finished(*harness.adapter, task));

    const auto wallet_argument = harness.standin.calls("fetch_wallet").front().argument();
    EXPECT_EQ(wallet_argument.at("wallet"), wallet);
    EXPECT_EQ(wallet_argument.at("endpoint"), endpoint);
    const auto swap_argument = harness.standin.calls("swap").front().argument();
    EXPECT_EQ(swap_argument.at("key"), key);
    EXPECT_EQ(swap_argument.at("endpoint"), endpoint);
    EXPECT_EQ(harness.standin.calls().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ScriptCall, TheScriptHoldsNoDescriptorOfTheAdapter) {
    UniswapHarness harness;
    harness.standin.scenario({{"fetch_wallet", {{"otherwise", {{"wait_for", "never"}}}}}});
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    auto task = swap_task("T1", Tokens::WETH, Tokens::USDC, 0.25);
    harness.adapter->blockchain_swap_proc(task);
    ASSERT_TRUE(wait_finished(*harness.adapter, task));
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 1));

    for (const auto& call : harness.standin.calls()) {
        EXPECT_THAT(call.descriptors, ::testing::Contains("0 /dev/null")) << call.script;
        for (const auto& descriptor : call.descriptors) {
            EXPECT_THAT(descriptor, ::testing::Not(::testing::HasSubstr("socket:"))) << call.script;
        }
    }
}

TEST(Rotor, CallsOfTheFetcherAndTheTasksTakeTheEntriesInTurn) {
    UniswapHarness harness(R"("wallet": "0xAbCdEfGhIjKlMnOp", "endpoint": "rotor")");
    harness.standin.scenario({{"fetch_wallet",
                               {{"calls", {raw_after("wallet-1", fixture("wallet_full.json"))}},
                                {"otherwise", {{"wait_for", "never"}}}}}});
    const auto& entries = adapters::UniswapServer::rpc_endpoints;

    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 1));
    swap(0.25)(harness);
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 1));
    mint(harness);
    ASSERT_TRUE(harness.standin.wait_for_calls("mint", 1));
    harness.standin.release("wallet-1");
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    remove(harness);
    ASSERT_TRUE(harness.standin.wait_for_calls("remove", 1));

    std::vector<std::string> taken;
    for (const auto& call : harness.standin.calls()) taken.push_back(call.argument()["endpoint"]);
    EXPECT_EQ(taken, (std::vector<std::string>{std::string(entries[0]), std::string(entries[1]),
                                               std::string(entries[2]), std::string(entries[3]),
                                               std::string(entries[0])}));

    // Two tasks started together take the next two entries, one each.
    auto first = swap_task("T5", Tokens::USDC, Tokens::WETH, 100);
    auto second = swap_task("T6", Tokens::WETH, Tokens::USDC, 0.1);
    harness.adapter->blockchain_swap_proc(first);
    harness.adapter->blockchain_swap_proc(second);
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 3));
    std::multiset<std::string> pair;
    for (const auto& call : harness.standin.calls("swap")) {
        if (call.call > 0) pair.insert(call.argument()["endpoint"].get<std::string>());
    }
    EXPECT_EQ(pair, (std::multiset<std::string>{std::string(entries[1]), std::string(entries[2])}));
}

class RotorSpelling : public ::testing::TestWithParam<std::string> {};

TEST_P(RotorSpelling, AnyOtherTextIsSentUnchanged) {
    UniswapHarness harness(R"("wallet": "0xAbCdEfGhIjKlMnOp", "endpoint": ")" + GetParam() + "\"");
    auto task = swap_task("T1", Tokens::WETH, Tokens::USDC, 0.25);
    harness.adapter->blockchain_swap_proc(task);
    ASSERT_TRUE(harness.standin.wait_for_calls("swap", 1));
    EXPECT_EQ(harness.standin.calls("swap").front().argument().at("endpoint"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, RotorSpelling, ::testing::Values("Rotor", "rotor ", "ROTOR"));

}  // namespace
}  // namespace tavro::test
