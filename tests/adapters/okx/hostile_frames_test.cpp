#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "adapters/okx/ws_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "support/fixture_reader.hpp"

// Frames a broken or hostile venue may send, pushed by the local venue to the real adapter: the
// process lives, the connection is kept or ended as the rules say, and nothing infinite, negative
// or wrapped reaches the book, the fields or the IPN.
namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;
using namespace std::string_literals;

struct Hostile {
    const char* name;
    bool on_public;
    std::string frame;
    // A frame that cannot be classified is printed and keeps its connection; a record holding a
    // value the venue could not have meant ends the connection, and the running step opens it
    // again.
    bool ends_connection;
};

void PrintTo(const Hostile& each, std::ostream* out) { *out << each.name; }

std::string push(const std::string& channel, const std::string& data) {
    return R"({"arg":{"channel":")" + channel + R"(","instId":"BTC-USD-SWAP"},"data":[)" + data +
           "]}";
}

// Topics that carry venue numbers to the robot.
const std::uint16_t NUMBER_TOPICS[] = {
    events::Broadcast_Orderbook::topic,        events::Broadcast_Trade::topic,
    events::Broadcast_FirstFundingRate::topic, events::Broadcast_SecondFundingRate::topic,
    events::Broadcast_Wallet::topic,           events::Broadcast_MarginRatio::topic,
};

// Topics of prices, which are never negative.
const std::uint16_t PRICE_TOPICS[] = {
    events::Broadcast_LastPrice::topic,        events::Broadcast_MarkPrice::topic,
    events::Broadcast_IndexPrice::topic,       events::Broadcast_MaxPrice::topic,
    events::Broadcast_MinPrice::topic,         events::Broadcast_EntryPrice::topic,
    events::Broadcast_LiquidationPrice::topic,
};

class OkxHostileFrame : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(harness.open_public());
        harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "books5.json"));
        ASSERT_TRUE(harness.wait_for_ipn(events::Broadcast_Orderbook::topic, "1597026383085"));
    }

    std::size_t book_levels() {
        std::lock_guard lock(harness.adapter->orderbook_mutex);
        return harness.adapter->orderbook.asks.size() + harness.adapter->orderbook.bids.size();
    }

    WsHarness harness;
};

TEST_P(OkxHostileFrame, TheAdapterLivesAndTheConnectionFollowsTheRule) {
    const Hostile& hostile = GetParam();
    const std::string& path = hostile.on_public ? PUBLIC_PATH : PRIVATE_PATH;
    harness.venue.push(path, hostile.frame);
    if (hostile.ends_connection) {
        EXPECT_TRUE(harness.venue.wait_for_disconnections(path, 1));
        EXPECT_TRUE(eventually([&] {
            harness.cycle();
            return harness.venue.wait_for_connections(path, 2, std::chrono::milliseconds(10));
        }));
    } else {
        // Frames of one connection are handled in order: one handled after the hostile frame
        // shows that the connection outlived it.
        harness.venue.push(path, R"({"event":"error","code":"1","msg":"still-here"})");
        EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_JournalRecord::topic, "still-here"));
        EXPECT_EQ(harness.venue.live_connections(path), 1u);
        EXPECT_FALSE(harness.venue.wait_for_disconnections(path, 1, std::chrono::milliseconds(0)));
        EXPECT_EQ(book_levels(), 10u) << "a frame that was not read changed the book";
    }
    // An unset field is sent as "nan"; an infinite one would be "inf".
    for (const std::uint16_t topic : NUMBER_TOPICS) {
        for (const std::string& payload : harness.ipn_payloads(topic)) {
            EXPECT_EQ(payload.find("inf"), std::string::npos) << topic << ": " << payload;
        }
    }
    for (const std::uint16_t topic : PRICE_TOPICS) {
        for (const std::string& payload : harness.ipn_payloads(topic)) {
            EXPECT_EQ(payload.find('-'), std::string::npos) << topic << ": " << payload;
        }
    }
    for (const std::string& payload : harness.ipn_payloads(events::Broadcast_Orderbook::topic)) {
        EXPECT_EQ(payload.find_first_of("-n"), std::string::npos) << payload;
    }
    EXPECT_TRUE(harness.ipn_payloads(events::Broadcast_Trade::topic).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, OkxHostileFrame,
    ::testing::Values(
        Hostile{
            "BookLevelClosedByABrace", true,
            R"({"arg":{"channel":"books5","instId":"ETH-USDT-SWAP"},"data":[{"ts":"0","asks":[["5","0"}],"bids":[]}]})",
            false},
        Hostile{"JunkAfterTheChannel", true, R"({"arg":{"channel":"x"d}})", false},
        Hostile{"NulAfterTheChannel", true, "{\"arg\":{\"channel\":\"\"\0}}"s, false},
        Hostile{"Empty", true, "", false},
        Hostile{"ReplyWithoutOp", false, R"({"code":"0","id":"1","data":[]})", false},
        Hostile{"NegativeBookPrice", true,
                push("books5", R"({"ts":"1","asks":[["-5","1"]],"bids":[["4","1"]]})"), true},
        Hostile{"NegativeBookSize", true,
                push("books5", R"({"ts":"1","asks":[["5","1"]],"bids":[["4","-1"]]})"), true},
        Hostile{"BookTimeBeyondTheClock", true,
                push("books5", R"({"ts":"9223372036855","asks":[["5","1"]],"bids":[["4","1"]]})"),
                true},
        Hostile{"TradePriceNotANumber", true, push("trades", R"({"px":"nan","sz":"1"})"), true},
        Hostile{"TradeSizeInfinite", true, push("trades", R"({"px":"1","sz":"inf"})"), true},
        Hostile{"TradePriceInHexadecimal", true, push("trades", R"({"px":"0x10","sz":"1"})"), true},
        Hostile{"TradePriceWithJunk", true, push("trades", R"({"px":"2500.5abc","sz":"1"})"), true},
        Hostile{"TradeSizeWithABlank", true, push("trades", R"({"px":"1","sz":" 1"})"), true},
        Hostile{"FundingRateBeyondPercent", true,
                push("funding-rate",
                     R"({"instId":"BTC-USD-SWAP","fundingRate":"1e307","nextFundingRate":"0"})"),
                true},
        Hostile{
            "OrderCreationTimeBeyondTheClock", false,
            R"({"arg":{"channel":"orders","instType":"ANY"},"data":[{"clOrdId":"A1","state":"live","cTime":"9223372036855"}]})",
            true},
        Hostile{
            "WalletBeyondADouble", false,
            R"({"arg":{"channel":"account"},"data":[{"details":[{"ccy":"BTC","eq":"1e308","upl":"-1e308","availBal":"1"}]}]})",
            true},
        Hostile{"MarginRatioBeyondPercent", false,
                R"({"arg":{"channel":"account"},"data":[{"details":[],"mgnRatio":"1e307"}]})",
                true},
        Hostile{"TickerLastPriceNegative", true, push("tickers", R"({"last":"-1"})"), true},
        Hostile{
            "PositionEntryPriceNegative", false,
            R"({"arg":{"channel":"positions","instType":"ANY"},"data":[{"instId":"BTC-USD-SWAP",)"
            R"("pos":"1","avgPx":"-5","upl":"0","liqPx":"1","mgnRatio":"1"}]})",
            true},
        Hostile{"OrderPriceNegative", false,
                R"({"arg":{"channel":"orders","instType":"ANY"},"data":[{"clOrdId":"A1",)"
                R"("state":"live","px":"-100"}]})",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::okx::testing
