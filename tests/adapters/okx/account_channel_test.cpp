#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

// An account push with the given summaries.
std::string account_push(const std::string& summaries) {
    return R"({"arg":{"channel":"account","uid":"44705892343619584"},"data":[)" + summaries + "]}";
}

// The settlement currency of BTC-USDT-SWAP is USDT.
constexpr char LINEAR_SWAP[] = "BTC-USDT-SWAP:linear";

TEST(AccountChannel, TheWorkedExampleSetsEveryAccountFieldWithTheMapsLast) {
    AccountHarness harness(LINEAR_SWAP);
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(test::read_fixture("okx", "account_push.json"), false);
    });
    const std::vector<std::string> expected = {
        ipn(events::Broadcast_Equity_Mark::topic, "100.00000000"),
        ipn(events::Broadcast_AVLS::topic, R"({"USDT":100.0})"),
        ipn(events::Broadcast_AVL::topic, "100.00000000"),
        ipn(events::Broadcast_UPL_Marks::topic, R"({"USDT":-5.0})"),
        ipn(events::Broadcast_Wallet::topic, "105.00000000"),
        ipn(events::Broadcast_WithdrawableMargin::topic, "80.00000000"),
        ipn(events::Broadcast_AVLS::topic, R"({"BTC":0.5,"USDT":100.0})"),
        ipn(events::Broadcast_UPL_Marks::topic, R"({"USDT":-5.0})"),
        ipn(events::Broadcast_MarginRatio::topic, "1250.00000000"),
        ipn(events::Broadcast_MarginHealth::topic, "92.00000000"),
        ipn(events::Broadcast_FrozenMargin::topic, "8.57"),
        ipn(events::Broadcast_AdjustedEquity::topic, "100.50"),
        ipn(events::Broadcast_FreeMargin::topic, "40.25"),
        ipn(events::Broadcast_LockedMargin::topic, "60.25"),
        ipn(events::Broadcast_EquityMarks::topic, R"({"BTC":0.5,"USDT":100.0})"),
        ipn(events::Broadcast_Wallets::topic, R"([["BTC","0.50000000"],["USDT","105.00000000"]])"),
    };
    EXPECT_EQ(frames, expected);
}

TEST(AccountChannel, AnotherCurrencyFillsOnlyTheMaps) {
    AccountHarness harness(LINEAR_SWAP);
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(
            account_push(R"({"details":[{"ccy":"eth","eq":"2","upl":"0.5"}]})"), false);
    });
    EXPECT_TRUE(payloads(frames, events::Broadcast_Equity_Mark::topic).empty());
    EXPECT_TRUE(payloads(frames, events::Broadcast_AVL::topic).empty());
    EXPECT_TRUE(payloads(frames, events::Broadcast_Wallet::topic).empty());
    EXPECT_TRUE(payloads(frames, events::Broadcast_WithdrawableMargin::topic).empty());
    EXPECT_EQ(payloads(frames, events::Broadcast_EquityMarks::topic),
              std::vector<std::string>{R"({"ETH":2.0})"});
    EXPECT_EQ(payloads(frames, events::Broadcast_Wallets::topic),
              std::vector<std::string>{R"([["ETH","1.50000000"]])"});
}

TEST(AccountChannel, EmptySummaryMembersGiveTheirDefaults) {
    AccountHarness harness(LINEAR_SWAP);
    harness.adapter.wss_message(
        account_push(R"({"details":[],"mgnRatio":"12.5","imr":"1","adjEq":"3","availEq":"1"})"),
        false);
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(
            account_push(R"({"details":[],"mgnRatio":"","imr":"","adjEq":"","availEq":""})"),
            false);
    });
    const std::vector<std::string> expected = {
        ipn(events::Broadcast_MarginRatio::topic, "nan"),
        ipn(events::Broadcast_MarginHealth::topic, "nan"),
        ipn(events::Broadcast_FrozenMargin::topic, "0.00"),
        ipn(events::Broadcast_AdjustedEquity::topic, "0.00"),
        ipn(events::Broadcast_FreeMargin::topic, "0.00"),
        ipn(events::Broadcast_LockedMargin::topic, "0.00"),
        ipn(events::Broadcast_EquityMarks::topic, "null"),
        ipn(events::Broadcast_Wallets::topic, "[]"),
    };
    EXPECT_EQ(frames, expected);
}

TEST(AccountChannel, AZeroMarginRatioGivesNoHealthAtAll) {
    AccountHarness harness(LINEAR_SWAP);
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(account_push(R"({"details":[],"mgnRatio":"-0"})"), false);
    });
    EXPECT_EQ(payloads(frames, events::Broadcast_MarginRatio::topic),
              std::vector<std::string>{"0.00000000"});
    // 100 - 10000 / 0 has no value: the health stays unset, so nothing is sent.
    EXPECT_TRUE(payloads(frames, events::Broadcast_MarginHealth::topic).empty());
    EXPECT_TRUE(std::isnan(harness.adapter.margin_health.get().value));
}

TEST(AccountChannel, AnEmptyPushChangesNothing) {
    AccountHarness harness(LINEAR_SWAP);
    EXPECT_TRUE(
        harness.during([&] { harness.adapter.wss_message(account_push(""), false); }).empty());
}

TEST(AccountChannel, AMissingMemberIsPrintedAndKeepsWhatWasRead) {
    AccountHarness harness(LINEAR_SWAP);
    test::ConsoleCapture console;
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(
            account_push(R"({"details":[{"ccy":"BTC","eq":"1","upl":"0"},)"
                         R"({"ccy":"USDT","eq":"100","availBal":"80"},)"
                         R"({"ccy":"ETH","eq":"3","upl":"0"}],"mgnRatio":"12.5"})"),
            false);
    });
    EXPECT_NE(
        console.text().find("Field \"details::upl\" is required but not found in account packet"),
        std::string::npos);
    EXPECT_EQ(payloads(frames, events::Broadcast_Equity_Mark::topic),
              std::vector<std::string>{"100.00000000"});
    EXPECT_TRUE(payloads(frames, events::Broadcast_Wallet::topic).empty());
    EXPECT_TRUE(payloads(frames, events::Broadcast_MarginRatio::topic).empty());
    EXPECT_EQ(payloads(frames, events::Broadcast_EquityMarks::topic),
              std::vector<std::string>{R"({"BTC":1.0,"USDT":100.0})"});
    // The wallets were never complete, so they are still shown as unknown.
    EXPECT_EQ(payloads(frames, events::Broadcast_Wallets::topic), std::vector<std::string>{""});
}

TEST(AccountChannel, AMissingDetailsListIsPrintedAndChangesNothing) {
    AccountHarness harness(LINEAR_SWAP);
    for (const std::string& push :
         {account_push(R"({"mgnRatio":"1"})"), account_push("{}"), account_push("7"),
          std::string(R"({"arg":{"channel":"account"},"data":{"details":[]}})")}) {
        test::ConsoleCapture console;
        EXPECT_TRUE(harness.during([&] { harness.adapter.wss_message(push, false); }).empty())
            << push;
        EXPECT_NE(
            console.text().find("Field \"details\" is required but not found in account packet"),
            std::string::npos)
            << push;
    }
}

TEST(AccountChannel, AValueOfTheWrongTypeEndsTheFrameAfterPublishingTheMaps) {
    AccountHarness harness(LINEAR_SWAP);
    std::vector<std::string> frames;
    frames = harness.during([&] {
        EXPECT_THROW(harness.adapter.wss_message(
                         account_push(R"({"details":[{"ccy":"BTC","eq":"1","upl":"0"},)"
                                      R"({"ccy":"ETH","eq":2,"upl":"0"}]})"),
                         false),
                     simdjson::simdjson_error);
    });
    EXPECT_EQ(payloads(frames, events::Broadcast_EquityMarks::topic),
              std::vector<std::string>{R"({"BTC":1.0})"});
    EXPECT_EQ(payloads(frames, events::Broadcast_Wallets::topic), std::vector<std::string>{""});
}

TEST(AccountChannel, AFigureBeyondTheRangeOfADoubleEndsTheFrameUnset) {
    struct Case {
        const char* summary;
        std::uint16_t untouched_topic;
    };
    const Case cases[] = {
        {R"({"details":[{"ccy":"USDT","eq":"1e308","upl":"-1e308","availBal":"1"}]})",
         events::Broadcast_Wallet::topic},
        {R"({"details":[],"mgnRatio":"1e307"})", events::Broadcast_MarginRatio::topic},
        {R"({"details":[],"adjEq":"1e308","availEq":"-1e308"})",
         events::Broadcast_LockedMargin::topic},
    };
    for (const Case& c : cases) {
        AccountHarness harness(LINEAR_SWAP);
        const auto frames = harness.during([&] {
            EXPECT_THROW(harness.adapter.wss_message(account_push(c.summary), false),
                         simdjson::simdjson_error)
                << c.summary;
        });
        EXPECT_TRUE(payloads(frames, c.untouched_topic).empty()) << c.summary;
        for (const std::string& frame : frames) {
            EXPECT_EQ(frame.find("inf"), std::string::npos) << c.summary << ": " << frame;
        }
    }
}

TEST(AccountChannel, EachSummaryRebuildsTheMaps) {
    AccountHarness harness(LINEAR_SWAP);
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(
            account_push(R"({"details":[{"ccy":"BTC","eq":"1","upl":"0"}]},)"
                         R"({"details":[{"ccy":"ETH","eq":"2","upl":"0"}]})"),
            false);
    });
    EXPECT_EQ(payloads(frames, events::Broadcast_EquityMarks::topic),
              (std::vector<std::string>{R"({"BTC":1.0})", R"({"ETH":2.0})"}));
    EXPECT_EQ(payloads(frames, events::Broadcast_Wallets::topic),
              (std::vector<std::string>{R"([["BTC","1.00000000"]])", R"([["ETH","2.00000000"]])"}));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
