/*
 * Checks how read_wallet_answer turns the text of a wallet script into an error, balances and a
 * position id, with no script or adapter running. A table holds answers that must end in an
 * exception, and two plain tests hold answers that are accepted. Many rows go through answer(),
 * which fills in a valid frame so that a row can vary one part alone.
 */
#include "adapters/uniswap/wallet_answer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "adapters/uniswap/uniswap_server.hpp"

namespace tavro::test {
namespace {

using adapters::uniswap::read_wallet_answer;

const auto& CONTRACTS = adapters::UniswapServer::token_contracts;

// Both arguments are pasted in as raw JSON, so a text value must bring its own quotes: the default
// id is "7" with the quotes, while null stands bare.
std::string answer(const std::string& tokens, const std::string& id = R"("7")") {
    return R"({"error":"","eth":0,"tokens":)" + tokens + R"(,"position":{"id":)" + id +
           R"(,"token0":0,"token1":0,"fee0":0,"fee1":0}})";
}

struct RefusedAnswer {
    std::string name;
    std::string output;
};

void PrintTo(const RefusedAnswer& value, std::ostream* os) { *os << value.name; }

class RefusedWalletAnswer : public ::testing::TestWithParam<RefusedAnswer> {};

TEST_P(RefusedWalletAnswer, Throws) {
    EXPECT_ANY_THROW(read_wallet_answer(GetParam().output, CONTRACTS));
}

// 1e400 is above the largest double, about 1.8e308, and 2147483648 is one more than a 32-bit int
// holds. The negative balance starts with a space, so looking at the first character alone would
// miss the sign. The nested row opens 200000 arrays and must end in an exception, not in an
// exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedWalletAnswer,
    ::testing::Values(
        RefusedAnswer{"TwoValues", R"({"error":""} {"error":""})"},
        RefusedAnswer{"Array", R"([{"error":""}])"}, RefusedAnswer{"JustNull", "null"},
        RefusedAnswer{"NoError", R"({"eth":0})"},
        RefusedAnswer{"ErrorNotText", R"({"error":null,"eth":0})"},
        RefusedAnswer{"EthText", R"({"error":"","eth":"1"})"},
        RefusedAnswer{"TokensText", answer(R"("none")")},
        RefusedAnswer{"RecordNotObject",
                      answer(R"(["0xaf88d065e77c8cC2239327C5EDb3A432268e5831"])")},
        RefusedAnswer{"BalanceNumber", answer(R"([{"token":"0x1","balance":5}])")},
        RefusedAnswer{"BalanceBeyondDouble", answer(R"([{"token":"0x1","balance":"1e400"}])")},
        RefusedAnswer{"BalanceInfinite", answer(R"([{"token":"0x1","balance":"inf"}])")},
        RefusedAnswer{"BalanceNan", answer(R"([{"token":"0x1","balance":"nan"}])")},
        RefusedAnswer{"BalanceNegative",
                      answer(R"([{"token":"0xaf88d065e77c8cC2239327C5EDb3A432268e5831",)"
                             R"("balance":" -2500000000"}])")},
        RefusedAnswer{"EthNegative", R"({"error":"","eth":-1,"tokens":null,"position":{"id":"7",)"
                                     R"("token0":0,"token1":0,"fee0":0,"fee1":0}})"},
        RefusedAnswer{"PositionTokenNegative",
                      R"({"error":"","eth":0,"tokens":null,"position":{"id":"7",)"
                      R"("token0":-3e17,"token1":0,"fee0":0,"fee1":0}})"},
        RefusedAnswer{"PositionFeeNegative",
                      R"({"error":"","eth":0,"tokens":null,"position":{"id":"7",)"
                      R"("token0":0,"token1":0,"fee0":0,"fee1":-1}})"},
        RefusedAnswer{"PositionIdBeyondInt", answer("null", R"("2147483648")")},
        RefusedAnswer{"PositionIdNoDigits", answer("null", R"("id-7")")},
        RefusedAnswer{"NoPosition", R"({"error":"","eth":0,"tokens":null})"},
        RefusedAnswer{"CommentAfterTheJson", answer("null") + " // done"},
        RefusedAnswer{"DeeplyNestedTokens",
                      answer(std::string(200000, '[') + std::string(200000, ']'))}),
    [](const auto& info) { return info.param.name; });

TEST(WalletAnswer, AScriptErrorIsReadAloneWhateverFollows) {
    // The eth text would be refused in an answer without an error, as the row EthText shows, so a
    // non-empty error has to end the reading before it.
    const auto read = read_wallet_answer(R"({"error":"rate limited","eth":"garbage"})", CONTRACTS);
    EXPECT_EQ(read.error, "rate limited");
    EXPECT_TRUE(read.balances.empty());
}

TEST(WalletAnswer, RecordsKeepTheirOrderSoTheLastOfATokenWins) {
    const auto read = read_wallet_answer(
        answer(R"([{"token":"0xdAC17F958D2ee523a2206206994597C13D831ec7","balance":"1000000"},)"
               R"({"token":"0xdAC17F958D2ee523a2206206994597C13D831ec7","balance":"2000000"}])",
               R"(" -12 ")"),
        CONTRACTS);
    // Both records stay in the list, so a caller that applies them in turn ends with the second.
    // The raw 2000000 becomes 2.0, and the id is read despite the spaces around it.
    ASSERT_EQ(read.balances.size(), 2u);
    EXPECT_EQ(read.balances.back().first, "USDT");
    EXPECT_DOUBLE_EQ(read.balances.back().second, 2.0);
    EXPECT_EQ(read.position_id, -12);
}

}  // namespace
}  // namespace tavro::test
