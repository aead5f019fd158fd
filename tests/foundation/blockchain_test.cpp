#include "foundation/blockchain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.hpp"

namespace {

using tavro::blockchain::MintTask;
using tavro::blockchain::RemoveTask;
using tavro::blockchain::SwapTask;
using tavro::blockchain::SwapTaskOnServer;
using tavro::blockchain::Tokens;

TEST(Blockchain, TokenConstants) {
    struct Expected {
        std::shared_ptr<tavro::blockchain::Token> token;
        std::string symbol;
        std::string name;
        int decimals;
    };
    const std::vector<Expected> cases = {{Tokens::ETH, "ETH", "Etherium", 18},
                                         {Tokens::WETH, "WETH", "Wrapped Etherium", 18},
                                         {Tokens::USDC, "USDC", "USDC", 6},
                                         {Tokens::USDT, "USDT", "USDT", 6}};
    for (const auto& c : cases) {
        ASSERT_NE(c.token, nullptr) << c.symbol;
        EXPECT_EQ(c.token->symbol, c.symbol);
        EXPECT_EQ(c.token->name, c.name);
        EXPECT_EQ(c.token->decimals, c.decimals);
    }
}

TEST(Blockchain, GetBySymbolMatchesExactly) {
    const std::vector<std::pair<std::string, std::shared_ptr<tavro::blockchain::Token>>> cases = {
        {"ETH", Tokens::ETH},   {"WETH", Tokens::WETH}, {"USDC", Tokens::USDC},
        {"USDT", Tokens::USDT}, {"weth", nullptr},      {"ETH ", nullptr},
        {"", nullptr},          {"ET", nullptr},        {"USD", nullptr}};
    for (const auto& [symbol, token] : cases) {
        EXPECT_EQ(Tokens::get_by_symbol(symbol), token) << '"' << symbol << '"';
    }
}

TEST(Blockchain, NewRemoveTaskDumpsCompactlyInKeyOrder) {
    RemoveTask task;
    task.id.set_string_value("10000000");
    task.position_id = 12345;
    EXPECT_EQ(task.dump(),
              R"({"fail_reason":0,"id":"10000000","note":"","position_id":12345,"result":0,)"
              R"("state":1})");
}

TEST(Blockchain, SwapTaskDumpsTokensBySymbolAndEmptyOnesAsNullText) {
    SwapTaskOnServer task;
    task.id = tavro::uid(3521614606209);
    task.token_in = Tokens::get_by_symbol("WETH");
    task.token_out = Tokens::get_by_symbol("DAI");
    task.amount = 0.5;
    task.state = tavro::BlockchainTaskState::finished;
    task.result = tavro::BlockchainTaskResult::failed;
    task.fail_reason = 2;
    task.note = "Adapter is inoperative";
    EXPECT_FALSE(task.callback);
    EXPECT_EQ(task.dump(),
              R"({"amount":0.5,"fail_reason":2,"id":"10000001","note":"Adapter is inoperative",)"
              R"("result":2,"state":7,"token_in":"WETH","token_out":"null"})");
}

TEST(Blockchain, MintTaskDumpsCompactlyInKeyOrder) {
    MintTask task;
    task.id.set_string_value("Zz9");
    task.token0 = Tokens::WETH;
    task.amount0 = 1.25;
    task.amount1 = 3000;
    task.bandwidth = -7;
    task.state = tavro::BlockchainTaskState::running;
    EXPECT_EQ(task.dump(),
              R"({"amount0":1.25,"amount1":3000.0,"bandwidth":-7,"fail_reason":0,"id":"Zz9",)"
              R"("note":"","result":0,"state":6,"token0":"WETH","token1":"null"})");
}

TEST(Blockchain, UnsetAmountsDumpAsNull) {
    SwapTask swap;
    MintTask mint;
    mint.amount1 = std::numeric_limits<double>::infinity();
    EXPECT_NE(swap.dump().find(R"("amount":null,)"), std::string::npos) << swap.dump();
    EXPECT_NE(mint.dump().find(R"("amount0":null,"amount1":null,)"), std::string::npos)
        << mint.dump();
}

TEST(Blockchain, NoteThatIsNotUtf8FailsWithTheTaskContext) {
    const std::string bad = "broken \xC3";
    SwapTask swap;
    swap.note = bad;
    MintTask mint;
    mint.note = bad;
    RemoveTask remove;
    remove.note = bad;
    const std::vector<std::pair<std::function<std::string()>, std::string>> cases = {
        {[&] { return swap.dump(); }, "tavro::blockchain::SwapTask::dump()"},
        {[&] { return mint.dump(); }, "tavro::blockchain::MintTask::dump()"},
        {[&] { return remove.dump(); }, "tavro::blockchain::RemoveTask::dump()"}};
    for (const auto& [dump, context] : cases) {
        try {
            dump();
            ADD_FAILURE() << "dumped an invalid note for " << context;
        } catch (const tavro::exception& e) {
            EXPECT_EQ(e.stacktrace, std::vector<std::string>{context});
            EXPECT_NE(std::string(e.what()).find("[json.exception.type_error.316]"),
                      std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
