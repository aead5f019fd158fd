#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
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

const std::string PRIVATE_PATH = "/ws/v5/private";

std::string positions_push(const std::string& records) {
    return R"({"arg":{"channel":"positions","instType":"ANY"},"data":[)" + records + "]}";
}

TEST(PositionChannel, SetsThePositionOfTheSelectedInstrumentAndCountsEveryOpenOne) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(test::read_fixture("okx", "positions_push.json"), false);
    });
    const std::vector<std::string> expected = {
        ipn(events::Broadcast_Position::topic, "1.500000"),
        ipn(events::Broadcast_EntryPrice::topic, "2500.50"),
        ipn(events::Broadcast_LiquidationPrice::topic, "2352.85"),
        ipn(events::Broadcast_UPL_Mark::topic, "-0.00000099"),
        ipn(events::Broadcast_OpenedPositionsQuantity::topic, "2.000000"),
    };
    EXPECT_EQ(frames, expected);
}

TEST(PositionChannel, WithoutASelectedInstrumentOnlyCounts) {
    AccountHarness harness("");
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(test::read_fixture("okx", "positions_push.json"), false);
    });
    EXPECT_EQ(frames, std::vector<std::string>{
                          ipn(events::Broadcast_OpenedPositionsQuantity::topic, "2.000000")});
}

// A record of the long/short position mode, whose size tells no side, shows the position unknown
// rather than as one side of it.
TEST(PositionChannel, ARecordOfOneSideOfTwoShowsThePositionUnknown) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    const auto record = [](const char* side) {
        return positions_push(R"({"instId":"ETH-USD-SWAP","pos":"3","avgPx":"2500","upl":"1",)"
                              R"("liqPx":"2000","mgnRatio":"","posSide":")" +
                              std::string(side) + R"("})");
    };
    harness.adapter.wss_message(record("net"), false);
    EXPECT_EQ(harness.adapter.position.get().value, 3);
    const auto frames =
        harness.during([&] { harness.adapter.wss_message(record("short"), false); });
    for (const auto topic :
         {events::Broadcast_Position::topic, events::Broadcast_EntryPrice::topic,
          events::Broadcast_LiquidationPrice::topic, events::Broadcast_UPL_Mark::topic}) {
        EXPECT_EQ(payloads(frames, topic), std::vector<std::string>{"nan"}) << topic;
    }
}

TEST(PositionChannel, EmptyTextsOfTheSelectedInstrument) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    const auto frames = harness.during([&] {
        harness.adapter.wss_message(
            positions_push(R"({"instId":"ETH-USD-SWAP","pos":"0","avgPx":"","upl":"",)"
                           R"("liqPx":"","mgnRatio":""})"),
            false);
    });
    EXPECT_EQ(payloads(frames, events::Broadcast_Position::topic),
              std::vector<std::string>{"0.000000"});
    EXPECT_EQ(payloads(frames, events::Broadcast_UPL_Mark::topic),
              std::vector<std::string>{"0.00000000"});
    EXPECT_EQ(payloads(frames, events::Broadcast_OpenedPositionsQuantity::topic),
              std::vector<std::string>{"0.000000"});
    EXPECT_TRUE(std::isnan(harness.adapter.entry_price.get().value));
    EXPECT_TRUE(std::isnan(harness.adapter.liquidation_price.get().value));
}

TEST(PositionChannel, AMissingMemberEndsTheFrameWithoutCounting) {
    AccountHarness harness("ETH-USD-SWAP:inverse");
    std::string failure;
    const auto frames = harness.during([&] {
        try {
            harness.adapter.wss_message(
                positions_push(R"({"instId":"ETH-USD-SWAP","pos":"1","avgPx":"10","upl":"",)"
                               R"("liqPx":"","mgnRatio":""},)"
                               R"({"instId":"BTC-USD-SWAP","pos":"1","avgPx":"","upl":"",)"
                               R"("mgnRatio":""})"),
                false);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    });
    EXPECT_EQ(failure, "Field <liqPx> is required but not found in account packet");
    EXPECT_EQ(payloads(frames, events::Broadcast_Position::topic),
              std::vector<std::string>{"1.000000"});
    EXPECT_TRUE(payloads(frames, events::Broadcast_OpenedPositionsQuantity::topic).empty());
}

// The whole road: the venue pushes on the private connection of an operative adapter.
TEST(PositionChannel, AMissingMemberClosesThePrivateConnectionAndTheAdapterTurnsInoperative) {
    test::OkxHarness okx(R"("ticker": "ETH-USD-SWAP:inverse")");
    okx.script_reference_data();
    okx.serve();
    ASSERT_TRUE(okx.cycle_until([&] { return okx.adapter->operative.get(); }));
    ASSERT_TRUE(okx.venue.wait_for_frame(PRIVATE_PATH, [](const std::string& frame) {
        return frame.find(R"("channel":"positions")") != std::string::npos;
    }));

    okx.venue.push(PRIVATE_PATH,
                   positions_push(R"({"instId":"ETH-USD-SWAP","pos":"3","avgPx":"10","upl":"1",)"
                                  R"("liqPx":"5","mgnRatio":""})"));
    ASSERT_TRUE(okx.cycle_until([&] { return okx.adapter->position.get().value == 3; }));

    okx.venue.push(PRIVATE_PATH, positions_push(R"({"instId":"ETH-USD-SWAP","pos":"3"})"));
    EXPECT_TRUE(okx.cycle_until([&] { return !okx.adapter->operative.get(); }));
    // Falling inoperative returns the position fields to their defaults.
    EXPECT_TRUE(okx.cycle_until([&] { return std::isnan(okx.adapter->position.get().value); }));
    // The running step opens the private connection again.
    EXPECT_TRUE(okx.cycle_until([&] {
        return okx.venue.wait_for_connections(PRIVATE_PATH, 2, std::chrono::milliseconds(0));
    }));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
