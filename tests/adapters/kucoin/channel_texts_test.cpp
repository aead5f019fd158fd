#include "adapters/kucoin/channel_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/kucoin/channel_answers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {
namespace {

using namespace std::chrono_literals;

TEST(SubscriptionTextsTest, PublicFramesInOrderWithTheDepth) {
    EXPECT_EQ(
        public_subscriptions("XBTUSDTM", "5"),
        (std::vector<std::string>{
            R"({"action":"SUBSCRIBE","channel":"obu","depth":"5","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"trade","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"mark-price","symbol":"XBTUSDTM"})",
            R"({"action":"SUBSCRIBE","channel":"funding-fee","symbol":"XBTUSDTM"})"}));
}

TEST(SubscriptionTextsTest, PrivateFramesNameEachFollowedInstrumentForPositionAndOrders) {
    const std::string leverage =
        R"({"action":"SUBSCRIBE","channel":"leverage","tradeType":"UNIFIED"})";
    const std::string execution =
        R"({"action":"SUBSCRIBE","channel":"execution","tradeType":"UNIFIED"})";
    const auto streams_of = [](const std::string& ticker) {
        return std::vector<std::string>{
            R"({"action":"SUBSCRIBE","channel":"position","id":"sub-req-position","symbol":")" +
                ticker + R"(","tradeType":"UNIFIED"})",
            R"({"action":"SUBSCRIBE","channel":"order","symbol":")" + ticker +
                R"(","tradeType":"UNIFIED"})"};
    };
    const std::vector<std::string> xbt = streams_of("XBTUSDTM");
    const std::vector<std::string> eth = streams_of("ETHUSDTM");
    EXPECT_EQ(instrument_subscriptions("ETHUSDTM"), eth);
    EXPECT_EQ(private_subscriptions({"XBTUSDTM"}),
              (std::vector<std::string>{xbt[0], xbt[1], leverage, execution}));
    EXPECT_EQ(private_subscriptions({"XBTUSDTM", "ETHUSDTM"}),
              (std::vector<std::string>{xbt[0], xbt[1], eth[0], eth[1], leverage, execution}));
    EXPECT_EQ(private_subscriptions({}), (std::vector<std::string>{leverage, execution}));
}

struct WelcomeCase {
    const char* name;
    std::string frame;
    std::optional<std::chrono::seconds> interval;
};

void PrintTo(const WelcomeCase& c, std::ostream* out) { *out << c.name; }

class WelcomeTest : public ::testing::TestWithParam<WelcomeCase> {};

TEST_P(WelcomeTest, TakesAWholeMillisecondIntervalInSeconds) {
    const WelcomeCase& c = GetParam();
    for (const bool private_connection : {false, true}) {
        const PushFrame push = read_push_frame(
            R"({"message":"welcome","sessionId":"s-1",)" + c.frame + "}", private_connection);
        EXPECT_EQ(push.kind, PushKind::welcome);
        EXPECT_EQ(push.welcome.ping_interval, c.interval);
        EXPECT_EQ(push.welcome.session_id, "s-1");
    }
    const TradingFrame trading = read_trading_frame(R"({"data":"welcome",)" + c.frame + "}");
    EXPECT_EQ(trading.kind, TradingKind::welcome);
    EXPECT_EQ(trading.ping_interval, c.interval);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, WelcomeTest,
    ::testing::Values(WelcomeCase{"Whole", R"("pingInterval":18000)", 18s},
                      WelcomeCase{"JustUnder", R"("pingInterval":18999)", 18s},
                      WelcomeCase{"Fraction", R"("pingInterval":18000.0)", std::nullopt},
                      WelcomeCase{"Text", R"("pingInterval":"18000")", std::nullopt},
                      WelcomeCase{"UnderASecond", R"("pingInterval":999)", std::nullopt},
                      WelcomeCase{"Beyond32Bits", R"("pingInterval":2147483648)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoginCase {
    const char* name;
    std::string frame;
    bool succeeded;
    std::string reason;
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class LoginReplyTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginReplyTest, SucceedsOnlyOnResultTrue) {
    const LoginCase& c = GetParam();
    const PushFrame push = read_push_frame(c.frame, true);
    EXPECT_EQ(push.kind, PushKind::login_reply);
    EXPECT_EQ(push.login_succeeded, c.succeeded);
    EXPECT_EQ(push.reason, c.reason);
    // The public connection does not look for it.
    EXPECT_EQ(read_push_frame(c.frame, false).kind, PushKind::other);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LoginReplyTest,
    ::testing::Values(
        LoginCase{"True", R"({"id":"private-channel-auth","result":true})", true, ""},
        LoginCase{"FalseWithMessage",
                  R"({"id":"private-channel-auth","result":false,"message":"Invalid sign"})", false,
                  "Invalid sign"},
        LoginCase{"TextTrue", R"({"id":"private-channel-auth","result":"true"})", false,
                  "Unspecified"},
        LoginCase{"NoResult", R"({"id":"private-channel-auth"})", false, "Unspecified"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlFrameTest, PongAndOthers) {
    EXPECT_EQ(read_push_frame(R"({"op":"pong"})", false).kind, PushKind::pong);
    EXPECT_EQ(read_push_frame(R"({"message":"hello"})", true).kind, PushKind::other);
    EXPECT_EQ(read_push_frame("[1]", true).kind, PushKind::other);
    EXPECT_EQ(read_trading_frame(R"({"op":"pong"})").kind, TradingKind::pong);
    EXPECT_EQ(read_trading_frame(R"({"op":"uta.batch","code":"200000","msg":""})").kind,
              TradingKind::other);
    EXPECT_THROW(read_push_frame("{\"op\":", false), tavro::exception);
    EXPECT_THROW(read_trading_frame(""), tavro::exception);
}

TEST(ControlFrameTest, TradingErrorCarriesMessageAndCode) {
    const TradingFrame frame =
        read_trading_frame(R"({"code":"400003","msg":"KC-API-KEY not exists."})");
    EXPECT_EQ(frame.kind, TradingKind::error);
    EXPECT_EQ(frame.reason, "KC-API-KEY not exists. (Error #400003)");
}

}  // namespace
}  // namespace tavro::adapters::kucoin
