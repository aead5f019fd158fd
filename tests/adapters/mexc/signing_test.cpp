#include "adapters/mexc/signing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "adapters/mexc/channel_texts.hpp"

namespace tavro::adapters::mexc {
namespace {

// The key and time of the venue's own example ("mx0aBYs33eIilxBW5C1657186536762"), a secret of
// our own. Every expected signature was computed once with
// printf '%s' "<signed text>" | openssl dgst -sha256 -hmac "<secret>".
const std::string KEY = "mx0aBYs33eIilxBW5C";
const std::string SECRET = "45d0b3c26f2644f19bfb98b07741b2f5";
constexpr std::uint64_t TIME = 1657186536762;

struct ContractCase {
    const char* name;
    http::Parameters parameters;
    std::string query;
    std::string signature;
};

void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

class ContractSignatureTest : public ::testing::TestWithParam<ContractCase> {};

TEST_P(ContractSignatureTest, SignsKeyTimeAndTheQuerySentAsOpensslDoes) {
    const ContractCase& c = GetParam();
    EXPECT_EQ(query_of(c.parameters), c.query);
    EXPECT_EQ(contract_signature(KEY, SECRET, TIME, query_of(c.parameters)), c.signature);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, ContractSignatureTest,
    ::testing::Values(
        // "mx0aBYs33eIilxBW5C1657186536762"
        ContractCase{"NoParameters",
                     {},
                     "",
                     "bfc6b00fdc5841511f4e678cf12bb01f48c38c756b54e349ce9fe12439573dba"},
        // "mx0aBYs33eIilxBW5C1657186536762symbol=ETH_USDT"
        ContractCase{"OneParameter",
                     {{"symbol", "ETH_USDT"}},
                     "symbol=ETH_USDT",
                     "58f362d88975b88531f891c614522d4d9020a214dde91e6ef371893aaa406b64"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContractSignatureTest, AnUnsignedRequestDiffersOnlyByItsEmptyApiKey) {
    const std::string signature = contract_signature(KEY, SECRET, TIME, "");
    const http::Headers expected{{"ApiKey", ""},
                                 {"Content-Type", "application/json"},
                                 {"Request-Time", "1657186536762"},
                                 {"Signature", signature}};
    EXPECT_EQ(contract_headers("", TIME, signature), expected);
    http::Headers signed_headers = expected;
    signed_headers[0].second = KEY;
    EXPECT_EQ(contract_headers(KEY, TIME, signature), signed_headers);
}

TEST(AccountKeySignatureTest, SignsTheQueryWithoutQuestionMarkAndAMillisecondTimestamp) {
    // "accessKey=mx0aBYs33eIilxBW5C&timestamp=1657186536762"
    EXPECT_EQ(account_key_query({{"accessKey", KEY}}, SECRET, TIME),
              "accessKey=mx0aBYs33eIilxBW5C&timestamp=1657186536762&signature="
              "6ad064035c618eae40cec4adf713746fe10c17770b3bb2db646080202217990c");
}

TEST(LoginFrameTest, SignsKeyAndMillisecondRequestTimeInKeyOrder) {
    // "mx0aBYs33eIilxBW5C1657186536762"
    EXPECT_EQ(login_frame(KEY, SECRET, TIME),
              R"({"method":"login","param":{"apiKey":"mx0aBYs33eIilxBW5C",)"
              R"("reqTime":"1657186536762","signature":)"
              R"("bfc6b00fdc5841511f4e678cf12bb01f48c38c756b54e349ce9fe12439573dba"}})");
}

TEST(ChannelTextsTest, SubscriptionsAndPingAreCompactJsonInKeyOrder) {
    EXPECT_STREQ(PING_FRAME, R"({"method":"ping"})");
    EXPECT_EQ(subscription_frame("sub.depth", "ETH_USDT"),
              R"({"method":"sub.depth","param":{"symbol":"ETH_USDT"}})");
    // A symbol is a JSON string, whatever it holds.
    EXPECT_EQ(subscription_frame("sub.deal", "A\"B"),
              R"({"method":"sub.deal","param":{"symbol":"A\"B"}})");
    const std::array<std::string, 4> order = {"sub.depth", "sub.index.price", "sub.fair.price",
                                              "sub.deal"};
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(SUBSCRIPTIONS[i], order[i]);
}

}  // namespace
}  // namespace tavro::adapters::mexc
