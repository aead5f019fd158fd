#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "adapters/okx/ws_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

const std::chrono::milliseconds BOOK_TIME{1597026383085};

Orderbook book_of(OkxServer& adapter) {
    std::lock_guard lock(adapter.orderbook_mutex);
    return adapter.orderbook;
}

bool book_is_empty(OkxServer& adapter) {
    const Orderbook book = book_of(adapter);
    return book.asks.empty() && book.bids.empty();
}

// An adapter whose public connection is open and subscribed.
class OkxMarketData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(harness.open_public());
    }

    // Pushes the frame and waits until `done` holds.
    bool push(const std::string& frame, const std::function<bool()>& done) {
        harness.venue.push(PUBLIC_PATH, frame);
        return eventually(done);
    }

    WsHarness harness;
};

TEST_F(OkxMarketData, Books5SnapshotBecomesTheBookAndItsBroadcastWithTheVenueTime) {
    harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "books5.json"));
    ASSERT_TRUE(harness.wait_for_ipn(events::Broadcast_Orderbook::topic,
                                     "8476.980000\x1F"
                                     "415.000000\x1F"
                                     "1597026383085"));
    const Orderbook book = book_of(*harness.adapter);
    ASSERT_EQ(book.asks.size(), 5u);
    ASSERT_EQ(book.bids.size(), 5u);
    EXPECT_EQ(book.asks.begin()->first, 8476.98);
    EXPECT_EQ(book.asks.rbegin()->first, 8505.84);
    EXPECT_EQ(book.bids.begin()->first, 8476.97);
    EXPECT_EQ(book.bids.begin()->second.size, 256);
    for (const auto& [price, level] : book.bids) EXPECT_EQ(level.count, 1597026383085u);
    EXPECT_EQ(book.timestamp, OkxServer::time_point(BOOK_TIME));
    // A field that changes meanwhile may send the whole picture again, the book included, so
    // every book sent carries the snapshot's levels.
    for (const std::string& payload : harness.ipn_payloads(events::Broadcast_Orderbook::topic)) {
        EXPECT_NE(payload.find("8476.980000\x1F"
                               "415.000000\x1F"
                               "1597026383085"),
                  std::string::npos);
    }
}

TEST_F(OkxMarketData, BboTbtSnapshotKeepsTheTimeOfHandlingAsTheBookTime) {
    harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "bbo_tbt.json"));
    ASSERT_TRUE(harness.wait_for_ipn(events::Broadcast_Orderbook::topic,
                                     "8476.970000\x1F"
                                     "256.000000\x1F"
                                     "1597026383085"));
    const Orderbook book = book_of(*harness.adapter);
    EXPECT_EQ(book.asks.size(), 1u);
    EXPECT_EQ(book.asks.begin()->second.count, 1597026383085u);
    EXPECT_EQ(book.timestamp, harness.now());
}

TEST_F(OkxMarketData, BookIsEmptiedWhenThePublicConnectionClosesUntilTheNextSnapshot) {
    harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "books5.json"));
    ASSERT_TRUE(eventually([&] { return !book_is_empty(*harness.adapter); }));
    harness.venue.drop_connections(PUBLIC_PATH);
    EXPECT_TRUE(eventually([&] {
        return !harness.adapter->public_connection.is_open() && book_is_empty(*harness.adapter);
    }));
    ASSERT_TRUE(eventually([&] {
        harness.cycle();
        return harness.venue.live_connections(PUBLIC_PATH) == 1 &&
               harness.adapter->public_connection.is_open();
    }));
    EXPECT_TRUE(book_is_empty(*harness.adapter));
    EXPECT_TRUE(push(test::read_fixture("okx", "bbo_tbt.json"),
                     [&] { return !book_is_empty(*harness.adapter); }));
}

TEST_F(OkxMarketData, BookIsEmptyAfterAnInstrumentChangeUntilTheNewInstrumentsSnapshot) {
    harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "books5.json"));
    ASSERT_TRUE(eventually([&] { return !book_is_empty(*harness.adapter); }));
    harness.adapter->set_instrument(SPOT_ID);
    ASSERT_TRUE(eventually([&] {
        harness.cycle();
        const auto channels = harness.public_channels();
        return std::find(channels.begin(), channels.end(), "books5:BTC-USDT") != channels.end();
    }));
    EXPECT_TRUE(book_is_empty(*harness.adapter));
    EXPECT_TRUE(push(
        R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"data":[{"asks":[["101","1"]],"bids":[["100","2"]],"ts":"1700000000000"}]})",
        [&] { return book_of(*harness.adapter).asks.count(101) == 1; }));
}

TEST_F(OkxMarketData, PricePushesReachTheirFields) {
    EXPECT_TRUE(push(test::read_fixture("okx", "tickers.json"),
                     [&] { return harness.adapter->last_price.get() == 9999.99; }));
    EXPECT_TRUE(push(test::read_fixture("okx", "mark_price.json"),
                     [&] { return harness.adapter->mark_price.get() == 42310.6; }));
    EXPECT_TRUE(push(test::read_fixture("okx", "index_tickers.json"),
                     [&] { return harness.adapter->index_price.get() == 0.1; }));
    EXPECT_TRUE(push(test::read_fixture("okx", "price_limit.json"), [&] {
        return harness.adapter->max_price.get() == 200 && harness.adapter->min_price.get() == 300;
    }));
    EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_LastPrice::topic, "9999.99"));
    EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_MaxPrice::topic, "200"));
}

TEST_F(OkxMarketData, EmptyPriceLimitMeansNoLimitAndKeepsTheConnection) {
    EXPECT_TRUE(push(test::read_fixture("okx", "price_limit.json"),
                     [&] { return harness.adapter->min_price.get() == 300; }));
    EXPECT_TRUE(push(
        R"({"arg":{"channel":"price-limit","instId":"BTC-USD-SWAP"},"data":[{"instId":"BTC-USD-SWAP","buyLmt":"210","sellLmt":"","ts":"1597026383085"}]})",
        [&] { return std::isnan(harness.adapter->min_price.get()); }));
    EXPECT_EQ(harness.adapter->max_price.get(), 210);
    // The same connection still delivers.
    EXPECT_TRUE(push(test::read_fixture("okx", "tickers.json"),
                     [&] { return harness.adapter->last_price.get() == 9999.99; }));
    EXPECT_EQ(harness.venue.frames(PUBLIC_PATH).front().connection,
              harness.venue.frames(PUBLIC_PATH).back().connection);
    EXPECT_TRUE(harness.adapter->public_connection.is_open());
}

TEST_F(OkxMarketData, FundingRatesOfTheActiveInstrumentAreSetInPercent) {
    // The two rates are set one after the other on the connection thread: wait for both.
    EXPECT_TRUE(push(test::read_fixture("okx", "funding_rate.json"), [&] {
        return std::abs(harness.adapter->first_funding_rate.get().value - 0.01875391284828) <
                   1e-12 &&
               harness.adapter->second_funding_rate.get().value == 0;
    }));
}

TEST_F(OkxMarketData, TradesAreBroadcastOneByOne) {
    harness.venue.push(PUBLIC_PATH, test::read_fixture("okx", "trades.json"));
    EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_Trade::topic, "42219.9"));
    EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_Trade::topic, "0.1206030"));
}

TEST_F(OkxMarketData, MalformedTradesPushClosesThePublicConnectionWhichIsReopenedAndResubscribed) {
    harness.venue.push(
        PUBLIC_PATH, R"({"arg":{"channel":"trades","instId":"BTC-USD-SWAP"},"data":[{"sz":"1"}]})");
    EXPECT_TRUE(
        harness.wait_for_ipn(events::Broadcast_JournalRecord::topic,
                             "WebSocket connection to API Public Channel is closed with reason: "));
    EXPECT_FALSE(harness.adapter->public_connection.is_open());
    ASSERT_TRUE(eventually([&] {
        harness.cycle();
        return harness.venue.wait_for_connections(PUBLIC_PATH, 2, 10ms) &&
               harness.public_channels().size() == 7;
    }));
    EXPECT_TRUE(harness.venue.wait_for_disconnections(PUBLIC_PATH, 1));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
