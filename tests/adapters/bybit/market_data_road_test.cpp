#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "bybit_fixture.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "support/broadcast_markers.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

const std::string LINEAR_PATH = BybitVenue::public_path("linear");

BybitBookFrame snapshot(const std::string& bid, const std::string& ask, std::int64_t ts,
                        int depth = 1) {
    BybitBookFrame frame;
    frame.depth = depth;
    frame.bids = {{bid, "1"}};
    frame.asks = {{ask, "2"}};
    frame.ts = ts;
    return frame;
}

std::size_t book_levels(const BybitHarness& harness) {
    std::lock_guard lock(harness.adapter->orderbook_mutex);
    return harness.adapter->orderbook.asks.size() + harness.adapter->orderbook.bids.size();
}

double best_bid(const BybitHarness& harness) {
    std::lock_guard lock(harness.adapter->orderbook_mutex);
    return harness.adapter->orderbook.best_bid();
}

class BybitMarketDataTest : public ::testing::Test {
protected:
    BybitMarketDataTest() : harness(R"("ticker": "ETHUSDT:linear")") {}

    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(harness.venue.wait_for_subscription(LINEAR_PATH, "orderbook.1.ETHUSDT"));
    }

    BybitHarness harness;
};

TEST_F(BybitMarketDataTest, TheBookAndTheTickerReachTheIpnClients) {
    const auto client = harness.ready_client();
    ASSERT_EQ(harness.venue.push_orderbook(snapshot("2000.5", "2001", 1700000000123)), 1u);
    BybitTickerFrame ticker;
    ticker.fields = {{"lastPrice", "2000.75"}, {"markPrice", "2000.8"}};
    ASSERT_EQ(harness.venue.push_ticker(ticker), 1u);
    const auto book = client->wait_for_topic(ipn::adapters::Broadcast_Orderbook::topic);
    ASSERT_TRUE(book.has_value());
    EXPECT_NE(book->find("2000.5"), std::string::npos) << *book;
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return has_topic(frame, ipn::adapters::Broadcast_LastPrice::topic) &&
               frame.find("2000.75") != std::string::npos;
    }));
}

TEST_F(BybitMarketDataTest, AMalformedFrameChangesNothingAndKeepsTheConnection) {
    harness.venue.push_orderbook(snapshot("2000", "2001", 1));
    ASSERT_TRUE(eventually([&] { return best_bid(harness) == 2000; }));
    for (
        const std::string text :
        {"garbage", R"({"topic":"orderbook.1.ETHUSDT","type":"snapshot","data":{"s":"ETHUSDT"}})",
         R"({"topic":"orderbook.1.ETHUSDT","type":"delta","ts":2,"data":{"s":"ETHUSDT","b":[["1999","x"]]}})"}) {
        harness.venue.push(LINEAR_PATH, text);
    }
    harness.venue.push_orderbook(snapshot("2002", "2003", 3));
    ASSERT_TRUE(eventually([&] { return best_bid(harness) == 2002; }));
    EXPECT_EQ(book_levels(harness), 2u);
    EXPECT_EQ(harness.venue.live_connections(LINEAR_PATH), 1u);
    EXPECT_FALSE(harness.venue.wait_for_connections(LINEAR_PATH, 2, 0ms));
}

struct BadTickerPrice {
    std::string member;
    std::string text;
    // The field the member sets, and the topic it broadcasts with.
    adapters::ServerField<double> adapters::Server::*field;
    std::uint16_t topic;
};

void PrintTo(const BadTickerPrice& value, std::ostream* os) { *os << value.member; }

class BybitBadTickerTest : public BybitMarketDataTest,
                           public ::testing::WithParamInterface<BadTickerPrice> {};

// A ticker holding a price no venue sends is refused whole: none of its prices reaches a field or
// an IPN client, and the next ticker on the same connection is taken.
TEST_P(BybitBadTickerTest, IsRefusedWholeAndTheConnectionGoesOn) {
    namespace events = ipn::adapters;
    const auto client = harness.snapshot_client();
    const BadTickerPrice& bad = GetParam();
    auto& field = (*harness.adapter).*bad.field;
    BybitTickerFrame ticker;
    ticker.fields = {{bad.member, "2000.25"}};
    // A field is broadcast after it is set: each price is awaited as the client hears it, so
    // that no broadcast of the one before falls into the window of the next.
    const auto heard = [&](const std::string& payload) {
        return client
            ->wait_for([&](const std::string& frame) {
                return has_topic(frame, bad.topic) && payload_of(frame) == payload;
            })
            .has_value();
    };
    harness.venue.push_ticker(ticker);
    ASSERT_TRUE(heard("2000.250000"));

    BroadcastMarkers markers;
    const auto frames = markers.frames_during(*harness.adapter, *client, [&] {
        ConsoleCapture console;
        BybitTickerFrame refused;
        refused.fields = {{bad.member, bad.text}, {"openInterest", "1"}};
        if (bad.member != "markPrice") refused.fields.emplace_back("markPrice", "1999");
        harness.venue.push_ticker(refused);
        ticker.fields = {{bad.member, "2000.5"}};
        harness.venue.push_ticker(ticker);
        ASSERT_TRUE(heard("2000.500000"));
        EXPECT_EQ(field.get(), 2000.5);
        EXPECT_TRUE(console.contains("<" + bad.member + ">")) << console.text();
    });
    EXPECT_EQ(payloads(frames, events::Broadcast_MarkPrice::topic).size(),
              bad.member == "markPrice" ? 1u : 0u);
    for (const std::string& payload : payloads(frames, bad.topic)) {
        EXPECT_EQ(payload, "2000.500000");
    }
    EXPECT_EQ(harness.venue.live_connections(LINEAR_PATH), 1u);
    EXPECT_FALSE(harness.venue.wait_for_connections(LINEAR_PATH, 2, 0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Prices, BybitBadTickerTest,
    ::testing::Values(BadTickerPrice{"lastPrice", "-1", &adapters::Server::last_price,
                                     ipn::adapters::Broadcast_LastPrice::topic},
                      BadTickerPrice{"indexPrice", "-1", &adapters::Server::index_price,
                                     ipn::adapters::Broadcast_IndexPrice::topic},
                      BadTickerPrice{"markPrice", "-1", &adapters::Server::mark_price,
                                     ipn::adapters::Broadcast_MarkPrice::topic},
                      BadTickerPrice{"highPrice24h", "-1", &adapters::Server::max_price,
                                     ipn::adapters::Broadcast_MaxPrice::topic},
                      BadTickerPrice{"lowPrice24h", "-1", &adapters::Server::min_price,
                                     ipn::adapters::Broadcast_MinPrice::topic}),
    [](const auto& info) { return info.param.member; });

TEST_F(BybitMarketDataTest, AnInstrumentChangeEmptiesTheBookAndReopensOnTheNewAddress) {
    harness.venue.push_orderbook(snapshot("2000", "2001", 1));
    ASSERT_TRUE(eventually([&] { return book_levels(harness) == 2; }));
    harness.adapter->set_instrument("ETHUSDT:spot");
    auto& client = harness.adapter->public_api_client;
    ASSERT_TRUE(eventually([&] { return client.state == 1 && client.is_ready(); }));
    EXPECT_EQ(book_levels(harness), 0u);
    EXPECT_FALSE(harness.adapter->operative.get());
    const std::string spot_path = BybitVenue::public_path("spot");
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue.wait_for_subscription(spot_path, "orderbook.1.ETHUSDT", 0ms);
    }));
    EXPECT_EQ(
        harness.sent(spot_path,
                     R"({"args":["orderbook.1.ETHUSDT","tickers.ETHUSDT"],"op":"subscribe"})"),
        1u);
    EXPECT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
}

TEST_F(BybitMarketDataTest, AChannelChangeResubscribesAndLeavesTheOldTopicAlone) {
    harness.venue.push_orderbook(snapshot("2000", "2001", 1));
    ASSERT_TRUE(eventually([&] { return book_levels(harness) == 2; }));
    harness.adapter->set_orderbook_channel("orderbook.50.");
    EXPECT_EQ(book_levels(harness), 0u);
    ASSERT_TRUE(harness.venue.wait_for_subscription(LINEAR_PATH, "orderbook.50.ETHUSDT"));
    std::vector<std::string> sent;
    for (const auto& frame : harness.venue.frames(LINEAR_PATH)) {
        if (frame.text.find("subscribe") != std::string::npos) sent.push_back(frame.text);
    }
    EXPECT_EQ(sent,
              (std::vector<std::string>{
                  R"({"args":["orderbook.1.ETHUSDT","tickers.ETHUSDT"],"op":"subscribe"})",
                  R"({"args":["orderbook.1.ETHUSDT","tickers.ETHUSDT"],"op":"unsubscribe"})",
                  R"({"args":["orderbook.50.ETHUSDT","tickers.ETHUSDT"],"op":"subscribe"})"}));
    // A late frame of the old channel, then one of the new.
    harness.venue.push(
        LINEAR_PATH,
        R"({"topic":"orderbook.1.ETHUSDT","type":"snapshot","ts":5,"data":{"s":"ETHUSDT","b":[["1990","1"]],"a":[["1991","1"]],"u":1,"seq":1}})");
    harness.venue.push_orderbook(snapshot("2010", "2011", 6, 50));
    ASSERT_TRUE(eventually([&] { return best_bid(harness) == 2010; }));
    EXPECT_EQ(book_levels(harness), 2u);
}

TEST(BybitUnsupportedTest, TasksAndAccountWideCommandsAreAnsweredAsNotSupported) {
    BareBybit bare;
    auto swap = std::make_shared<blockchain::SwapTaskOnServer>();
    bare.adapter->blockchain_swap_proc(swap);
    EXPECT_EQ(swap->state, BlockchainTaskState::finished);
    EXPECT_EQ(swap->result, BlockchainTaskResult::failed);
    EXPECT_EQ(swap->note, "Not supported on this venue");
    auto mint = std::make_shared<blockchain::MintTask>();
    bare.adapter->blockchain_mint_proc(mint);
    EXPECT_EQ(mint->result, BlockchainTaskResult::failed);
    auto remove = std::make_shared<blockchain::RemoveTask>();
    bare.adapter->blockchain_remove_proc(remove);
    EXPECT_EQ(remove->result, BlockchainTaskResult::failed);
    EXPECT_FALSE(bare.adapter->set_leverage_proc(10));
    ConsoleCapture console;
    bare.adapter->cancel_all_orders_proc();
    bare.adapter->close_all_positions_proc(uid(7));
    EXPECT_TRUE(console.contains("Cancel all orders: Not supported on this venue"))
        << console.text();
    EXPECT_TRUE(console.contains("Close all positions: Not supported on this venue"))
        << console.text();
    EXPECT_EQ(bare.adapter->get_orderbook_channels(),
              (std::map<std::string, std::string>{{"orderbook.1.", "1 level x 10ms"},
                                                  {"orderbook.50.", "50 levels x 20ms"}}));
}

}  // namespace
}  // namespace tavro::test
