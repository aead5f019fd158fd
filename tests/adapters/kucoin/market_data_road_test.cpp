#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/venue_numbers.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "kucoin_fixture.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using Lines = std::vector<BookLine>;
// Price and size.
using Levels = std::vector<std::pair<double, double>>;

const std::string SYMBOL = "XBTUSDTM";

// The sides of a Broadcast_Orderbook payload, without the time of its encoding.
std::string sides_of(const std::string& payload) {
    return payload.substr(0, payload.rfind('\x1D'));
}

// The sides as the book broadcast writes them.
std::string sides_text(const Lines& asks, const Lines& bids) {
    std::string text;
    const auto side = [&text](const Lines& lines) {
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (index > 0) text += '\x1E';
            ipn::append_fixed(text, lines[index].price);
            text += '\x1F';
            ipn::append_fixed(text, lines[index].size);
            text += '\x1F' + std::to_string(lines[index].count);
        }
    };
    side(asks);
    text += '\x1D';
    side(bids);
    return text;
}

class KuCoinMarketDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
        client = harness.snapshot_client();
        stamp = adapters::timestamp_milliseconds(harness.now());
    }

    Lines asks() const {
        std::lock_guard lock(harness.adapter->orderbook_mutex);
        return lines_of(harness.adapter->orderbook.asks);
    }
    Lines bids() const {
        std::lock_guard lock(harness.adapter->orderbook_mutex);
        return lines_of(harness.adapter->orderbook.bids);
    }
    bool book_is_empty() const { return asks().empty() && bids().empty(); }

    // A public trade the client has heard: every frame pushed before it has been handled.
    void heard_after(IpnTestClient& listener) {
        const std::string price = std::to_string(++trades) + ".5";
        ASSERT_EQ(harness.venue.push_trade(SYMBOL, "BUY", price, "1"), 1u);
        ASSERT_TRUE(listener.wait_for([&](const std::string& frame) {
            return has_topic(frame, events::Broadcast_Trade::topic) &&
                   frame.find(price) != std::string::npos;
        }));
    }

    // The sides of the books the client has heard, a book sent again with the whole picture
    // counted once.
    static std::vector<std::string> books_heard(const IpnTestClient& listener) {
        std::vector<std::string> books;
        for (const std::string& payload :
             payloads(listener.frames(), events::Broadcast_Orderbook::topic)) {
            if (books.empty() || books.back() != sides_of(payload)) {
                books.push_back(sides_of(payload));
            }
        }
        return books;
    }

    // Waits until the public connection is open again and subscribed to `symbol`.
    bool reopened_for(const std::string& symbol) {
        return harness.cycle_until([&] {
            const auto subscriptions = harness.venue.subscriptions(PUBLIC_PATH);
            return subscriptions.size() == 4 && subscriptions.front().symbol == symbol &&
                   harness.adapter->public_ready;
        });
    }

    KuCoinHarness harness;
    std::unique_ptr<IpnTestClient> client;
    std::uint64_t stamp = 0;
    int trades = 0;
};

struct SnapshotCase {
    std::string name;
    // "obu.FUTURES" pushes, each {"a":...,"b":...}.
    std::vector<std::string> payloads;
    // The book after them, every level stamped with the time the push came.
    Levels asks;
    Levels bids;
    // The books broadcast, as pairs of sides.
    std::vector<std::pair<Levels, Levels>> broadcasts;
    // The last push fails and ends the connection.
    bool fails = false;
};

void PrintTo(const SnapshotCase& value, std::ostream* os) { *os << value.name; }

class KuCoinSnapshotTest : public KuCoinMarketDataTest,
                           public ::testing::WithParamInterface<SnapshotCase> {
protected:
    Lines stamped(const Levels& levels) const {
        Lines lines;
        for (const auto& [price, size] : levels) lines.push_back({price, size, stamp});
        return lines;
    }
};

TEST_P(KuCoinSnapshotTest, ReplacesTheBookAndBroadcastsWhatBothSidesHold) {
    const SnapshotCase& c = GetParam();
    for (const std::string& payload : c.payloads) {
        ASSERT_EQ(harness.venue.publish(PUBLIC_PATH, "obu", SYMBOL,
                                        R"({"T":"obu.FUTURES","d":)" + payload + "}"),
                  1u);
    }
    if (c.fails) {
        ASSERT_TRUE(harness.venue.wait_for_disconnections(PUBLIC_PATH, 1));
        ASSERT_TRUE(eventually([&] { return !harness.adapter->public_ready; }));
        ASSERT_TRUE(reopened_for(SYMBOL));
    }
    heard_after(*client);
    EXPECT_EQ(asks(), stamped(c.asks));
    EXPECT_EQ(bids(), stamped(c.bids));
    std::vector<std::string> expected;
    for (const auto& [asks, bids] : c.broadcasts) {
        expected.push_back(sides_text(stamped(asks), stamped(bids)));
    }
    EXPECT_EQ(books_heard(*client), expected);
}

const std::string FIRST = R"({"a":[["60000.1","5"],["60000.2","8"]],"b":[["59999.9","7"]]})";

INSTANTIATE_TEST_SUITE_P(
    Snapshots, KuCoinSnapshotTest,
    ::testing::Values(
        SnapshotCase{"EachSnapshotReplacesTheBook",
                     {FIRST, R"({"a":[["60001","1"]],"b":[["59998","2"],["59997","3"]]})"},
                     {{60001, 1}},
                     {{59998, 2}, {59997, 3}},
                     {{{{60000.1, 5}, {60000.2, 8}}, {{59999.9, 7}}},
                      {{{60001, 1}}, {{59998, 2}, {59997, 3}}}}},
        SnapshotCase{"ADuplicatePriceKeepsTheLaterSize",
                     {R"({"a":[["60000.1","5"],["60000.1","9"]],"b":[["59999.9","7"]]})"},
                     {{60000.1, 9}},
                     {{59999.9, 7}},
                     {{{{60000.1, 9}}, {{59999.9, 7}}}}},
        SnapshotCase{"AnEmptyBidSideBroadcastsNothing",
                     {R"({"a":[["60000.1","5"]],"b":[]})"},
                     {{60000.1, 5}},
                     {},
                     {}},
        SnapshotCase{"AShortLevelFailsTheFrameAndLeavesTheBookEmpty",
                     {FIRST, R"({"a":[["60001","1"],["60002"]],"b":[["59998","2"]]})"},
                     {},
                     {},
                     {{{{60000.1, 5}, {60000.2, 8}}, {{59999.9, 7}}}},
                     true}),
    [](const auto& info) { return info.param.name; });

TEST_F(KuCoinMarketDataTest, ATradeCarriesItsVenueTimeAndSetsTheLastPrice) {
    // The venue writes "M" from its clock, the harness's.
    harness.advance(1234ms);
    const auto milliseconds = std::to_string(adapters::timestamp_milliseconds(harness.now()));
    ASSERT_EQ(harness.venue.push_trade(SYMBOL, "SELL", "60000.1", "2"), 1u);
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_Trade::topic));
    EXPECT_EQ(
        payloads(client->frames(), events::Broadcast_Trade::topic),
        std::vector<std::string>{milliseconds + "\x1F" + "60000.10000000\x1F" + "2.00000000"});
    // The trade is sent before the field is set: the field is read once its broadcast is heard.
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return has_topic(frame, events::Broadcast_LastPrice::topic) &&
               payload_of(frame) == "60000.100000";
    }));
    EXPECT_EQ(harness.adapter->last_price.get(), 60000.1);
}

TEST_F(KuCoinMarketDataTest, MarkIndexAndFundingRateReachTheirFields) {
    adapters::KuCoinServer& adapter = *harness.adapter;
    adapter.second_funding_rate.set(adapters::Server::PercentAmount(0.5));
    ASSERT_EQ(harness.venue.push_mark_price(SYMBOL, "60000.5", "60001.2"), 1u);
    // One hundredth of a percent, as a fraction.
    ASSERT_EQ(harness.venue.push_funding_rate(SYMBOL, "0.0001"), 1u);
    heard_after(*client);
    EXPECT_EQ(adapter.mark_price.get(), 60000.5);
    EXPECT_EQ(adapter.index_price.get(), 60001.2);
    EXPECT_DOUBLE_EQ(adapter.first_funding_rate.get().value, 0.01);
    EXPECT_TRUE(std::isnan(adapter.second_funding_rate.get().value));
    const std::vector<std::string> frames = client->frames();
    EXPECT_EQ(payloads(frames, events::Broadcast_MarkPrice::topic).back(), "60000.500000");
    EXPECT_EQ(payloads(frames, events::Broadcast_IndexPrice::topic).back(), "60001.200000");
    EXPECT_EQ(payloads(frames, events::Broadcast_FirstFundingRate::topic).back(), "0.01000000");
}

struct EndCase {
    std::string name;
    // Ends the public connection; the symbol it opens again for.
    std::function<void(KuCoinHarness&)> end;
    std::string symbol;
};

void PrintTo(const EndCase& value, std::ostream* os) { *os << value.name; }

class KuCoinEndedBookTest : public KuCoinMarketDataTest,
                            public ::testing::WithParamInterface<EndCase> {};

TEST_P(KuCoinEndedBookTest, TheBookStaysEmptyUntilTheNextSnapshot) {
    ASSERT_EQ(harness.venue.push_book(SYMBOL, {{"60000.1", "5"}}, {{"59999.9", "7"}}), 1u);
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_Orderbook::topic));
    GetParam().end(harness);
    ASSERT_TRUE(harness.venue.wait_for_disconnections(PUBLIC_PATH, 1));
    ASSERT_TRUE(eventually([&] { return book_is_empty(); }));
    ASSERT_TRUE(reopened_for(GetParam().symbol));
    EXPECT_TRUE(book_is_empty());
    // A client that comes now is sent no book.
    const auto newcomer = harness.snapshot_client();
    EXPECT_EQ(newcomer->count([](const std::string& frame) {
        return has_topic(frame, events::Broadcast_Orderbook::topic);
    }),
              0u);

    harness.advance(1s);
    ASSERT_EQ(harness.venue.push_book(GetParam().symbol, {{"3000.5", "1"}}, {{"2999.5", "2"}}), 1u);
    const std::uint64_t later = adapters::timestamp_milliseconds(harness.now());
    ASSERT_TRUE(newcomer->wait_for_topic(events::Broadcast_Orderbook::topic));
    EXPECT_EQ(books_heard(*newcomer),
              std::vector<std::string>{sides_text({{3000.5, 1, later}}, {{2999.5, 2, later}})});
    EXPECT_EQ(asks(), (Lines{{3000.5, 1, later}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, KuCoinEndedBookTest,
                         ::testing::Values(EndCase{"DroppedConnection",
                                                   [](KuCoinHarness& harness) {
                                                       harness.venue.drop_connections(PUBLIC_PATH);
                                                   },
                                                   "XBTUSDTM"},
                                           EndCase{"InstrumentChange",
                                                   [](KuCoinHarness& harness) {
                                                       harness.adapter->set_instrument(
                                                           "ETHUSDTM:linear");
                                                   },
                                                   "ETHUSDTM"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
