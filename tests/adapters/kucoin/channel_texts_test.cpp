#include "adapters/kucoin/channel_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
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

// Each private subscription carries an id of its own, which the venue's answer echoes.
TEST(SubscriptionTextsTest, PrivateFramesNameEachFollowedInstrumentForPositionAndOrders) {
    const Subscription leverage{
        "sub-req-leverage",
        R"({"action":"SUBSCRIBE","channel":"leverage","id":"sub-req-leverage","tradeType":"UNIFIED"})"};
    const Subscription execution{
        "sub-req-execution",
        R"({"action":"SUBSCRIBE","channel":"execution","id":"sub-req-execution","tradeType":"UNIFIED"})"};
    const auto streams_of = [](const std::string& ticker) {
        return std::vector<Subscription>{
            {"sub-req-position-" + ticker,
             R"({"action":"SUBSCRIBE","channel":"position","id":"sub-req-position-)" + ticker +
                 R"(","symbol":")" + ticker + R"(","tradeType":"UNIFIED"})"},
            {"sub-req-order-" + ticker,
             R"({"action":"SUBSCRIBE","channel":"order","id":"sub-req-order-)" + ticker +
                 R"(","symbol":")" + ticker + R"(","tradeType":"UNIFIED"})"}};
    };
    const auto texts = [](const std::vector<Subscription>& subscriptions) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& each : subscriptions) pairs.emplace_back(each.id, each.frame);
        return pairs;
    };
    const std::vector<Subscription> xbt = streams_of("XBTUSDTM");
    const std::vector<Subscription> eth = streams_of("ETHUSDTM");
    EXPECT_EQ(texts(instrument_subscriptions("ETHUSDTM")), texts(eth));
    EXPECT_EQ(texts(private_subscriptions({"XBTUSDTM"})),
              texts({xbt[0], xbt[1], leverage, execution}));
    EXPECT_EQ(texts(private_subscriptions({"XBTUSDTM", "ETHUSDTM"})),
              texts({xbt[0], xbt[1], eth[0], eth[1], leverage, execution}));
    EXPECT_EQ(texts(private_subscriptions({})), texts({leverage, execution}));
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
    EXPECT_NE(read_push_frame(c.frame, false).kind, PushKind::login_reply);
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

struct SubscriptionAnswerCase {
    const char* name;
    std::string frame;
    std::optional<std::string> id;
    bool subscribed;
    std::string reason;
};

void PrintTo(const SubscriptionAnswerCase& c, std::ostream* out) { *out << c.name; }

class SubscriptionAnswerTest : public ::testing::TestWithParam<SubscriptionAnswerCase> {};

// The venue's documents show the acknowledgement's "result" as the text "true".
TEST_P(SubscriptionAnswerTest, TakenOnlyOnResultTrue) {
    const SubscriptionAnswerCase& c = GetParam();
    for (const bool private_connection : {false, true}) {
        const PushFrame push = read_push_frame(c.frame, private_connection);
        EXPECT_EQ(push.kind, PushKind::subscription);
        EXPECT_EQ(push.subscription_id, c.id);
        EXPECT_EQ(push.subscribed, c.subscribed);
        EXPECT_EQ(push.reason, c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SubscriptionAnswerTest,
    ::testing::Values(
        SubscriptionAnswerCase{"DocumentedText", R"({"id":"1545910660739","result":"true"})",
                               "1545910660739", true, ""},
        SubscriptionAnswerCase{"Boolean", R"({"id":"sub-req-order-XBTUSDTM","result":true})",
                               "sub-req-order-XBTUSDTM", true, ""},
        SubscriptionAnswerCase{"WithoutId", R"({"result":"true"})", std::nullopt, true, ""},
        SubscriptionAnswerCase{
            "RefusedWithMessage",
            R"({"id":"sub-req-execution","result":"false","message":"Permission denied"})",
            "sub-req-execution", false, "Permission denied"},
        SubscriptionAnswerCase{"FalseWithoutMessage", R"({"id":"sub-req-leverage","result":false})",
                               "sub-req-leverage", false, "Unspecified"},
        SubscriptionAnswerCase{"NullResult", R"({"id":7,"result":null})", std::nullopt, false,
                               "Unspecified"}),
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
