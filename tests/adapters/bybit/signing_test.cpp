#include "adapters/bybit/signing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "adapters/bybit/channel_texts.hpp"

namespace tavro::adapters::bybit {
namespace {

const std::string SECRET = "WbzRmyyvdi7xxbsdKPlrMg5ggc1UlhmpRxK6";
const std::string KEY = "XXXXXXXXXXmock1";
constexpr std::uint64_t EXAMPLE_TIMESTAMP = 1658385579423;

struct SignCase {
    const char* name;
    http::Parameters parameters;
    // The query text the request sends and signs.
    std::string query;
    // Computed once with:
    // printf '%s' "<timestamp><key>5000<query>" | openssl dgst -sha256 -hmac "<secret>"
    std::string expected;
};

void PrintTo(const SignCase& c, std::ostream* out) { *out << c.name; }

class RestSignatureTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(RestSignatureTest, SignsTheQueryTextSentAsOpensslDoes) {
    const SignCase& c = GetParam();
    EXPECT_EQ(signed_query(c.parameters), c.query);
    EXPECT_EQ(http::query_text(c.parameters), c.query.empty() ? "" : "?" + c.query);
    EXPECT_EQ(get_sign(KEY, SECRET, EXAMPLE_TIMESTAMP, signed_query(c.parameters)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, RestSignatureTest,
    ::testing::Values(SignCase{"NoParameters",
                               {},
                               "",
                               "a2dd13fac493881a60e1e7975a0f090caa38b0e21f5e8041aa08d33080b02280"},
                      SignCase{"ParametersGivenOutOfOrder",
                               {{"symbol", "BTCUSDT"}, {"category", "linear"}},
                               "category=linear&symbol=BTCUSDT",
                               "e8493e2774ab8fb400da01a65fc6e194ef1a5090c55684a404381f59ab78b486"},
                      SignCase{"AValueHoldingAmpersandAndEquals",
                               {{"note", "a&b=c"}, {"accountType", "UNIFIED"}},
                               "accountType=UNIFIED&note=a&b=c",
                               "4704db6d5fc97fd502e200b68fccd947ace8066a41836a7bdae0ec75cd8229f3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestSignatureTest, EmptyCredentialsStillSignWithTheEmptyKey) {
    EXPECT_EQ(get_sign("", "", EXAMPLE_TIMESTAMP, ""),
              "748f6b01c482843c315b28d87a02379868db5e5a9d1760b8a8d09e3c60ca4e72");
}

TEST(RestSignatureTest, HeadersCarryKeySignatureTimestampAndWindowInTheVenuesOrder) {
    const http::Headers expected{{"X-BAPI-API-KEY", KEY},
                                 {"X-BAPI-SIGN", "abc"},
                                 {"X-BAPI-TIMESTAMP", "1658385579423"},
                                 {"X-BAPI-RECV-WINDOW", "5000"}};
    EXPECT_EQ(signing_headers(KEY, "abc", EXAMPLE_TIMESTAMP), expected);
}

TEST(RestSignatureTest, TheTimestampIsTheWholeMillisecondsOfTheTime) {
    const std::chrono::system_clock::time_point time{std::chrono::nanoseconds(1658385579423999999)};
    EXPECT_EQ(timestamp_milliseconds(time), EXAMPLE_TIMESTAMP);
}

TEST(AuthFrameTest, SignsGetRealtimeAndTheExpiryAsOpensslDoes) {
    // printf '%s' "GET/realtime1662350400000" | openssl dgst -sha256 -hmac "<secret>"
    EXPECT_EQ(
        auth_frame(KEY, SECRET, 1662350400000),
        R"({"args":["XXXXXXXXXXmock1","1662350400000",)"
        R"("cdf61ca2a5aaded26b52eb19326d04f47aed42d349b3a41aa9f0ae2dbcc882a2"],"op":"auth"})");
    EXPECT_EQ(
        auth_frame("", "", 1662350400000),
        R"({"args":["","1662350400000",)"
        R"("7a0994e126b5e7056638205b4975e99eb9551655b3db36097c932b34278c5dc8"],"op":"auth"})");
}

TEST(AuthFrameTest, TheExpiryIsFiveSecondsAheadInWholeMilliseconds) {
    const std::chrono::system_clock::time_point now{std::chrono::nanoseconds(1662350395000999999)};
    EXPECT_EQ(auth_expiry(now), 1662350400000u);
}

TEST(AuthFrameTest, AKeyIsWrittenAsAJsonText) {
    const std::string frame = auth_frame("a\"b\\c", SECRET, 1);
    EXPECT_EQ(frame.rfind(R"({"args":["a\"b\\c","1",")", 0), 0u) << frame;
}

TEST(ChannelTextsTest, SubscriptionNamesTheBookTopicAndTheTickerTopic) {
    EXPECT_EQ(subscription_frame("subscribe", "orderbook.1.", "ETHUSD"),
              R"({"args":["orderbook.1.ETHUSD","tickers.ETHUSD"],"op":"subscribe"})");
    EXPECT_EQ(subscription_frame("unsubscribe", "orderbook.50.", "BTCUSDT"),
              R"({"args":["orderbook.50.BTCUSDT","tickers.BTCUSDT"],"op":"unsubscribe"})");
    EXPECT_EQ(PING_FRAME, R"({"op":"ping"})");
}

}  // namespace
}  // namespace tavro::adapters::bybit
