#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

const std::string LEVERAGE_PATH = "/api/v5/account/set-leverage";
const std::string CLOSE_PATH = "/api/v5/trade/close-position";

TEST(SetLeverage, SendsTheBodyAndKeepsTheLeveragesDecimals) {
    AccountHarness harness;
    harness.okx.venue.set_reply(
        LEVERAGE_PATH,
        test::OkxRestReply::raw(200, test::read_fixture("okx", "set_leverage_reply.json")));
    harness.during([&] { EXPECT_TRUE(harness.adapter.set_leverage_proc(2.5)); });
    const auto request = harness.okx.venue.wait_for_request(LEVERAGE_PATH);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, R"({"instId":"ETH-USD-SWAP","lever":"2.500000","mgnMode":"cross"})");
    EXPECT_EQ(harness.adapter.leverage.get(), 2.5);
}

TEST(SetLeverage, ARefusalIsJournalledAndLeavesTheLeverage) {
    AccountHarness harness;
    harness.adapter.leverage.set(10);
    harness.okx.venue.set_reply(
        LEVERAGE_PATH,
        test::OkxRestReply::raw(200, test::read_fixture("okx", "set_leverage_refused.json")));
    const auto frames = harness.during([&] { EXPECT_TRUE(harness.adapter.set_leverage_proc(20)); });
    EXPECT_EQ(frames, std::vector<std::string>{journal("Parameter lever error (Error #51)", 2)});
    EXPECT_EQ(harness.adapter.leverage.get(), 10);
}

TEST(SetLeverage, AnUnreadableReplyIsJournalledWithItsError) {
    AccountHarness harness;
    harness.okx.venue.set_reply(LEVERAGE_PATH, test::OkxRestReply::dropped());
    const auto frames = harness.during([&] { EXPECT_TRUE(harness.adapter.set_leverage_proc(20)); });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rfind(ipn(events::Broadcast_JournalRecord::topic,
                                  "Exception caught in set_leverage_routine: "),
                              0),
              0u);
    EXPECT_EQ(frames[0].back(), '2');
}

// The venue answers once another instrument is selected: the leverage shown stays that of the
// instrument selected now.
TEST(SetLeverage, AnAnswerAfterAnInstrumentChangeLeavesTheLeverageShown) {
    AccountHarness harness;
    harness.adapter.leverage.set(10);
    std::promise<void> changed;
    harness.okx.venue.set_rest_script(
        [answer = changed.get_future().share()](
            const test::RestRequest& request) -> std::optional<test::RestReply> {
            if (request.path != LEVERAGE_PATH) return std::nullopt;
            answer.wait();
            return test::OkxRestReply::data(R"([{"instId":"ETH-USD-SWAP","lever":"20"}])");
        });
    harness.during([&] {
        EXPECT_TRUE(harness.adapter.set_leverage_proc(20));
        EXPECT_TRUE(harness.okx.venue.wait_for_request(LEVERAGE_PATH));
        harness.okx.select("BTC-USDT-SWAP:linear");
        changed.set_value();
    });
    EXPECT_EQ(harness.adapter.leverage.get(), 10);
}

TEST(SetLeverage, TheCommandOfAnIpnClientSetsTheLeverage) {
    AccountHarness harness;
    harness.okx.venue.reply(LEVERAGE_PATH, R"([{"instId":"ETH-USD-SWAP","lever":"20"}])");
    harness.client->send(ipn(events::Set_Leverage::topic, "20"));
    const std::string leverage = ipn(events::Broadcast_Leverage::topic, "20.000000");
    EXPECT_TRUE(
        harness.client->wait_for([&](const std::string& frame) { return frame == leverage; }));
}

TEST(AccountCommands, NothingIsSentWithoutAnInstrument) {
    AccountHarness harness("");
    harness.during([&] {
        EXPECT_FALSE(harness.adapter.set_leverage_proc(5));
        harness.adapter.close_all_positions_proc(uid());
    });
    for (const auto& request : harness.okx.venue.requests()) {
        EXPECT_NE(request.path, LEVERAGE_PATH);
        EXPECT_NE(request.path, CLOSE_PATH);
    }
}

// The robot hears why its command went nowhere, as it hears a venue's refusal.
TEST(SetLeverage, TheCommandWithoutAnInstrumentIsAnsweredWithAJournalError) {
    AccountHarness harness("");
    harness.client->send(ipn(events::Set_Leverage::topic, "20"));
    const std::string refusal =
        journal("Command Set_Leverage is refused: no instrument is selected", 2);
    EXPECT_TRUE(
        harness.client->wait_for([&](const std::string& frame) { return frame == refusal; }));
    for (const auto& request : harness.okx.venue.requests()) EXPECT_NE(request.path, LEVERAGE_PATH);
}

TEST(ClosePosition, SendsTheBodyAndJournalsTheOutcome) {
    struct Case {
        const char* fixture;
        std::string record;
    };
    const Case cases[] = {
        {"close_position_reply.json",
         journal("Closing the position of ETH-USD-SWAP was accepted", 0)},
        {"close_position_refused.json",
         journal("Closing the position of ETH-USD-SWAP failed: Position does not exist "
                 "(Error #51023)",
                 2)},
    };
    for (const auto& c : cases) {
        AccountHarness harness;
        harness.okx.venue.set_reply(
            CLOSE_PATH, test::OkxRestReply::raw(200, test::read_fixture("okx", c.fixture)));
        const auto frames =
            harness.during([&] { harness.adapter.close_all_positions_proc(uid()); });
        EXPECT_EQ(frames, std::vector<std::string>{c.record}) << c.fixture;
        const auto request = harness.okx.venue.wait_for_request(CLOSE_PATH);
        ASSERT_TRUE(request);
        EXPECT_EQ(
            request->body,
            R"({"autoCxl":true,"instId":"ETH-USD-SWAP","instIdCode":10459,"mgnMode":"cross"})");
    }
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
