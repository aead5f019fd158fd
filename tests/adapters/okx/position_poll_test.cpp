#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;
using namespace std::chrono_literals;

const std::string POSITIONS_PATH = "/api/v5/account/positions";

std::size_t position_requests(test::OkxVenue& venue) {
    std::size_t count = 0;
    for (const auto& request : venue.requests()) count += request.path == POSITIONS_PATH;
    return count;
}

TEST(PositionPoll, AsksForTheSelectedInstrumentAndSetsItsPosition) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    harness.okx.venue.set_reply(
        POSITIONS_PATH,
        test::OkxRestReply::raw(200, test::read_fixture("okx", "positions_reply.json")));
    const auto frames = harness.during([&] { harness.adapter.fetch_position(); });
    const auto request = harness.okx.venue.wait_for_request(POSITIONS_PATH);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "instId=ETH-USD-SWAP");
    const std::vector<std::string> expected = {
        ipn(events::Broadcast_Position::topic, "-2.000000"),
        ipn(events::Broadcast_EntryPrice::topic, "2000.50"),
        ipn(events::Broadcast_LiquidationPrice::topic, "1800.25"),
        ipn(events::Broadcast_UPL_Mark::topic, "-0.00010000"),
        ipn(events::Broadcast_OpenedPositionsQuantity::topic, "1.000000"),
    };
    EXPECT_EQ(frames, expected);
}

TEST(PositionPoll, AnErrorReplyOrNoReplyLeavesTheCountAsItWas) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    harness.okx.venue.reply(POSITIONS_PATH, "[]");
    harness.adapter.fetch_position();
    ASSERT_EQ(harness.adapter.opened_pos_qty.get(), 0);
    harness.adapter.opened_pos_qty.set(1);

    const test::OkxRestReply failures[] = {
        test::OkxRestReply::error("50001", "Service temporarily unavailable"),
        test::OkxRestReply::error("50011", "Too Many Requests", 429),
        test::OkxRestReply::dropped(),
        test::OkxRestReply::raw(200, "{}"),
    };
    for (const auto& failure : failures) {
        harness.okx.venue.set_reply(POSITIONS_PATH, failure);
        const auto before = position_requests(harness.okx.venue);
        harness.adapter.fetch_position();
        EXPECT_EQ(position_requests(harness.okx.venue), before + 1);
        EXPECT_EQ(harness.adapter.opened_pos_qty.get(), 1) << failure.body;
    }
}

// The venue lists no record of an instrument the account holds nothing in: a whole answer
// without one shows the account flat there, as the venue's record of no contracts does. An
// answer that is not whole says nothing.
TEST(PositionPoll, AWholeAnswerWithoutTheInstrumentShowsTheAccountFlat) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    Server& adapter = harness.adapter;
    const std::string other =
        R"({"instId":"BTC-USDT-SWAP","pos":"5","avgPx":"60000","upl":"2","liqPx":"50000",)"
        R"("mgnRatio":""})";
    const struct {
        const char* name;
        test::OkxRestReply reply;
        bool flat;
    } cases[] = {
        {"NoRecord", test::OkxRestReply::data("[]"), true},
        {"AnotherInstrumentsRecord", test::OkxRestReply::data("[" + other + "]"), true},
        {"ErrorReply", test::OkxRestReply::error("50001", "Service temporarily unavailable"),
         false},
        {"NoReply", test::OkxRestReply::dropped(), false},
        {"FailingPartWay", test::OkxRestReply::data("[" + other + R"(,{"instId":"X"}])"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adapter.position.set(Server::ContractQuantity(-2));
        adapter.entry_price.set(Server::UsdAmount(2000.5));
        adapter.upl_mark.set(Server::AssetAmount(-0.5));
        harness.okx.venue.set_reply(POSITIONS_PATH, c.reply);
        try {
            harness.adapter.fetch_position();
        } catch (const std::exception&) {
            EXPECT_FALSE(c.flat);
        }
        EXPECT_EQ(adapter.position.get().value, c.flat ? 0 : -2);
        EXPECT_EQ(std::isnan(adapter.entry_price.get().value), c.flat);
        EXPECT_EQ(adapter.upl_mark.get().value, c.flat ? 0 : -0.5);
    }
}

TEST(PositionPoll, WithoutASelectedInstrumentAsksNothing) {
    AccountHarness harness("");
    harness.adapter.fetch_position();
    EXPECT_EQ(position_requests(harness.okx.venue), 0u);
}

// A flat account with a quiet positions channel: the reply lists no record and shows the account
// flat, and the poll comes again 30 s after the last.
TEST(PositionPoll, RunsEveryThirtySecondsWhenNoPositionIsSet) {
    test::OkxHarness okx(R"("ticker": "ETH-USD-SWAP:inverse")");
    okx.script_reference_data();
    for (const std::string& path :
         {POSITIONS_PATH, std::string("/api/v5/trade/orders-pending"),
          std::string("/api/v5/trade/fills"), std::string("/api/v5/public/funding-rate-history"),
          std::string("/api/v5/account/bills")}) {
        okx.venue.reply(path, "[]");
    }
    okx.venue.reply("/api/v5/account/leverage-info", R"([{"lever":"2.5"}])");
    okx.venue.set_reply("/api/v5/account/max-size",
                        test::OkxRestReply::raw(200, test::read_fixture("okx", "max_size.json")));
    okx.serve();
    // The clock moves only once the login is through: a login still being handled when the clock
    // has passed its time-out would close the private connection.
    ASSERT_TRUE(okx.cycle_until(
        [&] { return position_requests(okx.venue) == 1 && okx.adapter->operative.get(); }));
    okx.cycle(20);
    EXPECT_EQ(position_requests(okx.venue), 1u);
    okx.advance(29s - (okx.now() - okx.adapter->last_position_poll.load()));
    okx.cycle(5);
    EXPECT_EQ(position_requests(okx.venue), 1u);
    okx.advance(2s);
    okx.cycle(5);
    EXPECT_EQ(position_requests(okx.venue), 2u);
}

// A position set by the channel postpones the poll by 30 s from that set.
TEST(PositionPoll, IsDueThirtySecondsAfterThePositionWasLastSet) {
    test::OkxHarness okx;
    auto& adapter = *okx.adapter;
    EXPECT_TRUE(adapter.position_poll_due(okx.now()));
    adapter.position.set(Server::ContractQuantity(1));
    EXPECT_FALSE(adapter.position_poll_due(okx.now() + 29s));
    EXPECT_TRUE(adapter.position_poll_due(okx.now() + 90s));
    adapter.last_position_poll = okx.now() + 80s;
    EXPECT_FALSE(adapter.position_poll_due(okx.now() + 90s));
    EXPECT_TRUE(adapter.position_poll_due(okx.now() + 110s));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
