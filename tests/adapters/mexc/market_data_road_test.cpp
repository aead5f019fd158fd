#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "mexc_fixture.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

const std::string DEPTH = "/api/v1/contract/depth/ETH_USDT";

std::uint64_t book_version(const MexcHarness& harness) {
    std::lock_guard lock(harness.adapter->orderbook_mutex);
    return harness.adapter->orderbook.version;
}

MexcDepthFrame depth(std::vector<MexcLevel> asks, std::vector<MexcLevel> bids = {},
                     std::uint64_t version = 0) {
    MexcDepthFrame frame;
    frame.asks = std::move(asks);
    frame.bids = std::move(bids);
    frame.version = version;
    return frame;
}

class MexcMarketDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(harness.venue.wait_for_subscription("depth", "ETH_USDT"));
        ASSERT_EQ(book_version(harness), harness.venue.book("ETH_USDT").version);
    }

    // Pushes `frame` and waits until the adapter's book has the version `expected`.
    void push_until_version(const MexcDepthFrame& frame, std::uint64_t expected) {
        ASSERT_EQ(harness.venue.push_depth(frame), 1u);
        ASSERT_TRUE(eventually([&] { return book_version(harness) == expected; }))
            << book_version(harness);
    }

    MexcHarness harness;
};

TEST_F(MexcMarketDataTest, DepthPushesFollowTheSnapshotVersionByVersion) {
    const std::uint64_t seeded = book_version(harness);
    const double best_ask = harness.venue.book("ETH_USDT").asks.front().price;
    const std::int64_t ts = harness.venue.now_milliseconds();
    // The next version: a new best ask carrying the frame's "ts", the old best removed by size 0.
    push_until_version(depth({{best_ask - 0.5, 7}, {best_ask, 0}}), seeded + 1);
    ASSERT_FALSE(harness.asks().empty());
    EXPECT_EQ(harness.asks().front(),
              (BookLine{best_ask - 0.5, 7, static_cast<std::uint64_t>(ts)}));
    for (const auto& level : harness.asks()) EXPECT_NE(level.price, best_ask);
    const auto levels_before = harness.asks();

    // A repeated and an older version change nothing; the next one after them is applied.
    harness.venue.push_depth(depth({{best_ask - 0.25, 1}}, {}, seeded + 1));
    harness.venue.push_depth(depth({{best_ask - 0.25, 1}}, {}, seeded));
    push_until_version(depth({{best_ask + 50, 1}}, {}, seeded + 2), seeded + 2);
    std::vector<BookLine> expected = levels_before;
    expected.push_back({best_ask + 50, 1, static_cast<std::uint64_t>(ts)});
    EXPECT_EQ(harness.asks(), expected);
    EXPECT_EQ(harness.requests_of(DEPTH), 1u);
}

TEST_F(MexcMarketDataTest, AGapEmptiesTheBookAndTakesANewSnapshot) {
    const std::uint64_t seeded = book_version(harness);
    const auto client = harness.ready_client();
    ASSERT_TRUE(client->wait_for_topic(ipn::adapters::Broadcast_Orderbook::topic));
    harness.advance(1s);
    // Versions seeded + 1 and + 2 never arrive.
    push_until_version(depth({{5000, 3}}, {}, seeded + 3), seeded + 3);
    EXPECT_EQ(harness.requests_of(DEPTH), 2u);
    // The book is the venue's new snapshot, the level of the gap's frame in it.
    const MexcBook venue_book = harness.venue.book("ETH_USDT");
    EXPECT_EQ(harness.asks().size(), venue_book.asks.size());
    EXPECT_EQ(harness.asks().back().price, 5000);
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return has_topic(frame, ipn::adapters::Broadcast_Orderbook::topic) &&
               frame.find("5000") != std::string::npos;
    }));
    push_until_version(depth({{5001, 1}}), seeded + 4);
}

TEST_F(MexcMarketDataTest, PushesWhileTheSnapshotIsHeldBackAreDroppedUntilOneIsTaken) {
    const std::uint64_t seeded = book_version(harness);
    // Within a second of the opening's snapshot: the book is emptied but not seeded again.
    ASSERT_EQ(harness.venue.push_depth(depth({{5000, 3}}, {}, seeded + 3)), 1u);
    ASSERT_TRUE(eventually([&] { return harness.asks().empty() && harness.bids().empty(); }));
    harness.venue.push_depth(depth({{5001, 1}}));
    harness.advance(1s);
    push_until_version(depth({{5002, 1}}), seeded + 5);
    EXPECT_EQ(harness.requests_of(DEPTH), 2u);
    EXPECT_EQ(harness.asks().size(), harness.venue.book("ETH_USDT").asks.size());
}

TEST_F(MexcMarketDataTest, ABookOfOneSideIsNotBroadcast) {
    MexcBook one_sided;
    one_sided.asks = {{3000, 1, 1}};
    one_sided.version = 2000;
    harness.venue.set_book("ETH_USDT", one_sided);
    // A gap: the snapshot taken now holds no bid.
    harness.advance(1s);
    push_until_version(depth({{3001, 1}}, {}, 2001), 2001);
    EXPECT_TRUE(harness.bids().empty());
    const auto client = harness.ready_client();
    push_until_version(depth({{3002, 1}}), 2002);
    EXPECT_FALSE(client->wait_for_topic(ipn::adapters::Broadcast_Orderbook::topic, 300ms));
    push_until_version(depth({}, {{2999, 1}}), 2003);
    EXPECT_TRUE(client->wait_for_topic(ipn::adapters::Broadcast_Orderbook::topic));
}

TEST_F(MexcMarketDataTest, TradesAndPricesAreTakenOnlyWhenLaterThanTheFieldsLastWrite) {
    const auto client = harness.ready_client();
    adapters::MexcServer& adapter = *harness.adapter;
    // The documented deal, one trade as an object.
    MexcDeal later;
    later.price = 2100.5;
    later.vol = 3;
    later.t = field_time(1h);
    ASSERT_EQ(harness.venue.push_deal(later), 1u);
    ASSERT_TRUE(eventually([&] { return adapter.last_price.get() == 2100.5; }));
    // Older than that write: still a public trade, but the last price stays.
    MexcDeal older = later;
    older.price = 1999;
    older.t = field_time(-1h);
    MexcDeal newest = later;
    newest.price = 2101;
    newest.t = field_time(2h);
    harness.venue.push_deals("ETH_USDT", {older});
    ASSERT_TRUE(client->wait_for([](const std::string& frame) {
        return has_topic(frame, ipn::adapters::Broadcast_Trade::topic) &&
               frame.find("1999") != std::string::npos;
    }));
    EXPECT_EQ(adapter.last_price.get(), 2100.5);
    harness.venue.push_deals("ETH_USDT", {older, newest});
    ASSERT_TRUE(eventually([&] { return adapter.last_price.get() == 2101; }));

    for (auto [push, field] :
         {std::pair{&MexcVenue::push_fair_price, &adapters::Server::mark_price},
          std::pair{&MexcVenue::push_index_price, &adapters::Server::index_price}}) {
        (harness.venue.*push)("ETH_USDT", 1500, field_time(1h));
        ASSERT_TRUE(eventually([&, field = field] { return (adapter.*field).get() == 1500; }));
        // Counted before the pushes: the trade's broadcast may come before this thread looks.
        const std::size_t before = client->frames().size();
        (harness.venue.*push)("ETH_USDT", 1400, field_time(-1h));
        (harness.venue.*push)("ETH_USDT", 1600, field_time(-1h));
        // A frame after them is handled after them.
        harness.venue.push_deals("ETH_USDT", {newest});
        ASSERT_TRUE(eventually([&] {
            const auto frames = client->frames();
            return std::any_of(frames.begin() + before, frames.end(), [](const std::string& frame) {
                return has_topic(frame, ipn::adapters::Broadcast_Trade::topic);
            });
        }));
        EXPECT_EQ((adapter.*field).get(), 1500);
    }
}

TEST_F(MexcMarketDataTest, ARestPriceOlderThanAPushIsDroppedAndALaterOneTaken) {
    adapters::MexcServer& adapter = *harness.adapter;
    harness.venue.push_fair_price("ETH_USDT", 1500, field_time(1h));
    ASSERT_TRUE(eventually([&] { return adapter.mark_price.get() == 1500; }));
    MexcPrices prices = harness.venue.prices("ETH_USDT");
    prices.fair_price = 1700;
    harness.venue.set_prices("ETH_USDT", prices);
    // The reply's time is the venue's clock, before that push.
    adapter.fetch_mark_price();
    EXPECT_EQ(adapter.mark_price.get(), 1500);
    harness.advance(2h);
    adapter.fetch_mark_price();
    EXPECT_EQ(adapter.mark_price.get(), 1700);
}

// Two pushes of one kind 5 ms apart, each reaching the adapter 50 ms after its venue time: the
// later one stands, its venue time weighed against the first's alone.
struct PushKind {
    const char* name;
    std::function<std::size_t(MexcVenue&, double value, std::int64_t ts)> push;
    std::function<double(const adapters::MexcServer&)> field;
};

void PrintTo(const PushKind& kind, std::ostream* os) { *os << kind.name; }

class MexcLatePushes : public MexcMarketDataTest, public ::testing::WithParamInterface<PushKind> {};

TEST_P(MexcLatePushes, TheLaterOfTwoClosePushesStands) {
    const PushKind& kind = GetParam();
    const std::int64_t happened = field_time(-50ms);
    ASSERT_EQ(kind.push(harness.venue, 2501.5, happened), 1u);
    ASSERT_TRUE(eventually([&] { return kind.field(*harness.adapter) == 2501.5; }));
    ASSERT_EQ(kind.push(harness.venue, 2503.5, happened + 5), 1u);
    EXPECT_TRUE(eventually([&] { return kind.field(*harness.adapter) == 2503.5; }));
}

MexcPosition long_position(double volume) {
    MexcPosition position;
    position.symbol = "ETH_USDT";
    position.hold_vol = volume;
    position.open_avg_price = 2000;
    position.liquidate_price = 1500;
    return position;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MexcLatePushes,
    ::testing::Values(
        PushKind{"Trade",
                 [](MexcVenue& venue, double price, std::int64_t ts) {
                     MexcDeal deal;
                     deal.price = price;
                     deal.vol = 1;
                     deal.t = ts;
                     return venue.push_deal(deal);
                 },
                 [](const adapters::MexcServer& adapter) { return adapter.last_price.get(); }},
        PushKind{"FairPrice",
                 [](MexcVenue& venue, double price, std::int64_t ts) {
                     return venue.push_fair_price("ETH_USDT", price, ts);
                 },
                 [](const adapters::MexcServer& adapter) { return adapter.mark_price.get(); }},
        PushKind{"IndexPrice",
                 [](MexcVenue& venue, double price, std::int64_t ts) {
                     return venue.push_index_price("ETH_USDT", price, ts);
                 },
                 [](const adapters::MexcServer& adapter) { return adapter.index_price.get(); }},
        PushKind{"Position",
                 [](MexcVenue& venue, double volume, std::int64_t ts) {
                     return venue.push_position(long_position(volume), ts);
                 },
                 [](const adapters::MexcServer& adapter) { return adapter.position.get().value; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Several trades of one frame: the last price is the latest by the venue's time, of one time the
// last listed, in whatever order the frame lists them.
TEST_F(MexcMarketDataTest, TheLastTradeOfAFrameByTheVenuesTimeSetsTheLastPrice) {
    struct Case {
        const char* name;
        // Price and milliseconds after the frame's first moment, in the frame's order.
        std::vector<std::pair<double, int>> trades;
        double last;
    };
    const Case cases[] = {
        {"InTimeOrder", {{2501.5, 0}, {2503.5, 1}}, 2503.5},
        {"AgainstTimeOrder", {{2505.5, 1}, {2504.5, 0}}, 2505.5},
        {"OfOneTime", {{2506.5, 0}, {2507.5, 1}, {2508.5, 1}}, 2508.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each frame is later than the one before, as the venue's trades are.
        const std::int64_t first = field_time(-50ms) + 10 * (&c - cases);
        std::vector<MexcDeal> deals;
        for (const auto& [price, offset] : c.trades) {
            MexcDeal deal;
            deal.price = price;
            deal.vol = 1;
            deal.t = first + offset;
            deals.push_back(deal);
        }
        ASSERT_EQ(harness.venue.push_deals("ETH_USDT", deals), 1u);
        EXPECT_TRUE(eventually([&] { return harness.adapter->last_price.get() == c.last; }));
    }
}

// The pushes' venue times weigh against each other until a fall returns the fields to their
// defaults: the first push after the rise is taken, however old.
TEST_F(MexcMarketDataTest, AFallLeavesNoVenueTimeToDropTheFirstPushAfterTheRise) {
    adapters::MexcServer& adapter = *harness.adapter;
    const std::string read = "/api/v1/contract/fair_price/ETH_USDT";
    harness.venue.push_fair_price("ETH_USDT", 1500, field_time(2h));
    ASSERT_TRUE(eventually([&] { return adapter.mark_price.get() == 1500; }));
    const std::size_t reads = harness.requests_of_path(read);
    ASSERT_TRUE(harness.drop_and_rise(EDGE));
    // The opening's price read, of the venue's time now, has been taken.
    ASSERT_TRUE(harness.cycle_until([&] { return harness.requests_of_path(read) > reads; }));
    ASSERT_TRUE(harness.venue.wait_for_subscription("fair.price", "ETH_USDT"));
    // Older than the push before the fall, later than the read.
    harness.venue.push_fair_price("ETH_USDT", 1400, field_time(1h));
    EXPECT_TRUE(eventually([&] { return adapter.mark_price.get() == 1400; }));
}

// A price read over REST is an answer to the question that went out: a push that reached the
// adapter after the question stands, whatever the answer's own venue time.
TEST_F(MexcMarketDataTest, APriceAnswerMadeBeforeAPushAndArrivingAfterItIsDropped) {
    adapters::MexcServer& adapter = *harness.adapter;
    const std::string path = "/api/v1/contract/fair_price/ETH_USDT";
    MexcPrices prices = harness.venue.prices("ETH_USDT");
    prices.fair_price = 1700;
    harness.venue.set_prices("ETH_USDT", prices);
    // The answer states a venue time later than the push's.
    harness.advance(1h);
    harness.venue.hold_rest_answers(path, true);
    const std::size_t asked = harness.requests_of_path(path);
    auto poll = std::async(std::launch::async, [&] { adapter.fetch_mark_price(); });
    ASSERT_TRUE(eventually([&] { return harness.requests_of_path(path) > asked; }));
    harness.venue.hold_rest_answers(path, false);
    harness.venue.push_fair_price("ETH_USDT", 1500, field_time(-50ms));
    ASSERT_TRUE(eventually([&] { return adapter.mark_price.get() == 1500; }));
    EXPECT_EQ(harness.venue.send_held_answers(), 1u);
    poll.get();
    EXPECT_EQ(adapter.mark_price.get(), 1500);
}

}  // namespace
}  // namespace tavro::test
