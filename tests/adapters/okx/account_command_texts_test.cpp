#include "adapters/okx/account_command_texts.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

TEST(AccountCommandTexts, BodiesAreCompactWithSortedKeys) {
    EXPECT_EQ(set_leverage_body("ETH-USD-SWAP", 10),
              R"({"instId":"ETH-USD-SWAP","lever":"10.000000","mgnMode":"cross"})");
    EXPECT_EQ(set_leverage_body("ETH-USD-SWAP", 2.5),
              R"({"instId":"ETH-USD-SWAP","lever":"2.500000","mgnMode":"cross"})");
    EXPECT_EQ(close_position_body("ETH-USD-SWAP", 7),
              R"({"autoCxl":true,"instId":"ETH-USD-SWAP","instIdCode":7,"mgnMode":"cross"})");
}

TEST(AccountCommandTexts, AnAcceptedLeverageKeepsItsDecimals) {
    const auto reply =
        read_set_leverage_reply(test::read_fixture("okx", "set_leverage_reply.json"));
    EXPECT_TRUE(reply.accepted);
    EXPECT_EQ(reply.leverage, 2.5);
}

TEST(AccountCommandTexts, ARefusalCarriesTheVenuesMessageAndCode) {
    const auto reply =
        read_set_leverage_reply(test::read_fixture("okx", "set_leverage_refused.json"));
    EXPECT_FALSE(reply.accepted);
    EXPECT_EQ(reply.refusal, "Parameter lever error (Error #51)");
}

TEST(AccountCommandTexts, UnreadableLeverageRepliesThrow) {
    const char* replies[] = {
        "{}",
        "[]",
        R"({"code":"0","msg":"","data":[]})",
        R"({"code":0,"msg":"","data":[{"lever":"2"}]})",
        R"({"code":"0","msg":"","data":[{"lever":20}]})",
        R"({"code":"0","msg":"","data":[{}]})",
        R"({"code":"51"})",
    };
    for (const auto* reply : replies) {
        EXPECT_THROW(read_set_leverage_reply(reply), simdjson::simdjson_error) << reply;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx
