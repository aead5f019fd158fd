/*
 * Feeds public websocket frames straight into an adapter without a network and checks the book and
 * the five prices it holds afterwards. Helpers build frames from JSON pieces, public_frame hands
 * them in, and the tests read the levels through BareBybit and the prices from its adapter.
 * Parameterised suites cover frames that apply, frames that are ignored and frames that are
 * malformed. The last group must leave the state exactly as it was and print an error. Recorded
 * fixtures then check the same path with whole frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bybit_fixture.hpp"
#include "ipn/console_capture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::test {
namespace {

using Levels = std::vector<BareBybit::Level>;

// A book frame of ETHUSDT on the subscribed channel, or another `topic` and `symbol`.
std::string book(const std::string& type, std::uint64_t ts, const std::string& bids,
                 const std::string& asks, const std::string& symbol = "ETHUSDT",
                 const std::string& topic = "orderbook.50.ETHUSDT") {
    // Bids and asks are raw JSON, each level a pair of price and size texts, and an empty string
    // gives an empty list. Topic and symbol are set separately so that a test can make them
    // disagree.
    return R"({"topic":")" + topic + R"(","type":")" + type + R"(","ts":)" + std::to_string(ts) +
           R"(,"data":{"s":")" + symbol + R"(","b":[)" + bids + R"(],"a":[)" + asks +
           R"(],"u":7,"seq":9},"cts":1})";
}

const std::string SNAPSHOT =
    book("snapshot", 100, R"(["10","1"],["9","2"])", R"(["11","3"],["12","4"])");
// The third number is the ts of the frame that last set the level, here 100. Asks run upwards and
// bids downwards, best price first, and the comparisons depend on that order.
const Levels SNAPSHOT_ASKS{{11, 3, 100}, {12, 4, 100}};
const Levels SNAPSHOT_BIDS{{10, 1, 100}, {9, 2, 100}};

struct BookCase {
    std::string name;
    // Handed in after the snapshot above.
    std::vector<std::string> frames;
    // The whole book expected after the last frame, including the levels that no frame touched.
    Levels asks;
    Levels bids;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures in place
// of the raw bytes of the struct.
void PrintTo(const BookCase& value, std::ostream* os) { *os << value.name; }

class BookFrameTest : public ::testing::TestWithParam<BookCase> {};

TEST_P(BookFrameTest, LeavesTheBookAsTheVenueDescribesIt) {
    BareBybit bare;
    bare.public_frame(SNAPSHOT);
    for (const std::string& frame : GetParam().frames) bare.public_frame(frame);
    EXPECT_EQ(bare.asks(), GetParam().asks);
    EXPECT_EQ(bare.bids(), GetParam().bids);
}

// In the first delta, bid 10 goes from size 1 to 7 and takes time 200, ask 11 has size 0 and is
// removed, and 11.5 is inserted ahead of 12, which keeps time 100. Removing bid 8, which was never
// there, does nothing. A snapshot replaces both sides instead of merging. The second BTCUSDT frame
// comes on the ETHUSDT topic, so the symbol inside the data must be checked as well as the topic.
INSTANTIATE_TEST_SUITE_P(
    Frames, BookFrameTest,
    ::testing::Values(
        BookCase{"Snapshot", {}, SNAPSHOT_ASKS, SNAPSHOT_BIDS},
        BookCase{"DeltaInsertsReplacesAndRemoves",
                 {book("delta", 200, R"(["10","7"],["8","0"])", R"(["11","0"],["11.5","5"])")},
                 {{11.5, 5, 200}, {12, 4, 100}},
                 {{10, 7, 200}, {9, 2, 100}}},
        BookCase{"AnUnchangedSizeTakesTheFrameTime",
                 {book("delta", 300, R"(["10","1"])", "")},
                 SNAPSHOT_ASKS,
                 {{10, 1, 300}, {9, 2, 100}}},
        BookCase{"ASmallerSnapshotLeavesOnlyItsLevels",
                 {book("snapshot", 400, R"(["9.5","1"])", R"(["10.5","2"])")},
                 {{10.5, 2, 400}},
                 {{9.5, 1, 400}}},
        BookCase{"AnotherSymbolIsLeftAlone",
                 {book("snapshot", 500, R"(["1","1"])", R"(["2","1"])", "BTCUSDT",
                       "orderbook.50.BTCUSDT"),
                  book("delta", 500, R"(["10","9"])", "", "BTCUSDT")},
                 SNAPSHOT_ASKS,
                 SNAPSHOT_BIDS},
        BookCase{"AnotherChannelIsLeftAlone",
                 {book("snapshot", 600, R"(["1","1"])", R"(["2","1"])", "ETHUSDT",
                       "orderbook.1.ETHUSDT")},
                 SNAPSHOT_ASKS,
                 SNAPSHOT_BIDS},
        BookCase{"AnswersAndOtherTypesAreLeftAlone",
                 {R"({"success":true,"ret_msg":"subscribe","conn_id":"x","op":"subscribe"})",
                  R"({"success":true,"ret_msg":"pong","conn_id":"x","op":"ping"})",
                  book("update", 700, R"(["10","9"])", "")},
                 SNAPSHOT_ASKS,
                 SNAPSHOT_BIDS}),
    [](const auto& info) { return info.param.name; });

class MalformedBookFrameTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedBookFrameTest, ChangesNothingAndIsPrinted) {
    BareBybit bare;
    bare.public_frame(SNAPSHOT);
    // Capture begins after the good snapshot, so the text found below can only come from the
    // malformed frame.
    ConsoleCapture console;
    bare.public_frame(GetParam());
    EXPECT_EQ(bare.asks(), SNAPSHOT_ASKS);
    EXPECT_EQ(bare.bids(), SNAPSHOT_BIDS);
    EXPECT_TRUE(console.contains("on_public_api_client_message")) << console.text();
}

// The faults lie at different depths: text that does not parse, a price that is no number, a
// negative size, a level without a size, a snapshot without ts, data that is a list, and ts given
// as text. The broken snapshots matter most, because clearing the old book before reading the new
// levels would lose it.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedBookFrameTest,
    ::testing::Values(
        "not json", R"({"topic":"orderbook.50.ETHUSDT")",
        // A bad level after good ones: the good ones are not applied either.
        book("delta", 800, R"(["10","5"],["x","2"])", ""),
        book("delta", 800, R"(["10","5"])", R"(["11","-1"])"),
        book("snapshot", 800, R"(["10"])", R"(["11","1"])"),
        R"({"topic":"orderbook.50.ETHUSDT","type":"snapshot","data":{"s":"ETHUSDT","b":[],"a":[]}})",
        R"({"topic":"orderbook.50.ETHUSDT","type":"delta","ts":1,"data":[]})",
        R"({"topic":"orderbook.50.ETHUSDT","type":"delta","ts":"1","data":{"s":"ETHUSDT"}})"));

// Plain tests register under BookFrameTest and the parameterised ones under Frames/BookFrameTest,
// so a filter on the bare name runs only the plain ones.
TEST(BookFrameTest, TheVenuesDocumentedFramesBuildTheBook) {
    BareBybit bare("BTCUSDT:linear");
    bare.public_frame(read_fixture("bybit", "orderbook_snapshot.json"));
    bare.public_frame(read_fixture("bybit", "orderbook_delta.json"));
    // Both sides are checked for content first, since the loop over the asks would pass on an
    // empty book without testing anything.
    EXPECT_FALSE(bare.asks().empty());
    EXPECT_FALSE(bare.bids().empty());
    for (const auto& level : bare.asks()) EXPECT_GT(level.count, 1672304484000u);
}

TEST(BookFrameTest, WithoutAnInstrumentNothingIsReadOrPrinted) {
    BareBybit bare("NOSUCH:linear");
    ConsoleCapture console;
    // This text would fail to parse if it were read, so silence shows that the missing instrument
    // is noticed first. The valid snapshot after it must not build a book either.
    bare.public_frame("not json");
    bare.public_frame(SNAPSHOT);
    EXPECT_TRUE(bare.asks().empty());
    EXPECT_FALSE(console.contains("UNHANDLED EXCEPTION")) << console.text();
}

// The members follow the symbol directly, so they must start with a comma, as in ,"lastPrice":"1".
// An empty string leaves a ticker with only its symbol.
std::string ticker(const std::string& symbol, const std::string& members) {
    return R"({"topic":"tickers.)" + symbol + R"(","type":"snapshot","data":{"symbol":")" + symbol +
           "\"" + members + R"(},"cs":1,"ts":2})";
}

struct TickerCase {
    std::string name;
    std::string frame;
    // index, mark, last, 24 h high, 24 h low; NaN for unchanged.
    std::vector<double> prices;
};

void PrintTo(const TickerCase& value, std::ostream* os) { *os << value.name; }

class TickerFrameTest : public ::testing::TestWithParam<TickerCase> {};

// A fresh adapter's prices are NaN until a frame sets them, so NaN can stand for a price that must
// stay untouched.
const double UNSET = std::nan("");

TEST_P(TickerFrameTest, SetsThePricesItCarries) {
    BareBybit bare;
    bare.public_frame(GetParam().frame);
    const auto& server = *bare.adapter;
    // The order must match the one in TickerCase::prices, because the two lists are compared by
    // position.
    const std::vector<double> prices{server.index_price.get(), server.mark_price.get(),
                                     server.last_price.get(), server.max_price.get(),
                                     server.min_price.get()};
    // Asserted because the loop indexes the expected list by the length of this one, and a case
    // with too few prices would be read past its end.
    ASSERT_EQ(prices.size(), GetParam().prices.size());
    for (std::size_t index = 0; index < prices.size(); ++index) {
        const double expected = GetParam().prices[index];
        // NaN needs its own branch, as an equality check would fail even when both sides are NaN.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(prices[index])) << index;
        } else {
            EXPECT_DOUBLE_EQ(prices[index], expected) << index;
        }
    }
    // A ticker frame must not create book levels, whatever prices it carries.
    EXPECT_TRUE(bare.asks().empty());
}

// An empty lowPrice24h counts as not given, and the last price beside it is still set. The
// unreadable markPrice is an error, and the good indexPrice of 2001 before it is dropped too: a
// frame's prices apply together or not at all.
INSTANTIATE_TEST_SUITE_P(
    Frames, TickerFrameTest,
    ::testing::Values(TickerCase{"AllFive",
                                 ticker("ETHUSDT", R"(,"indexPrice":"2001","markPrice":"2000.9",)"
                                                   R"("lastPrice":"2000.5","highPrice24h":"2100",)"
                                                   R"("lowPrice24h":"1900")"),
                                 {2001, 2000.9, 2000.5, 2100, 1900}},
                      TickerCase{"OnlyTheLastPrice",
                                 ticker("ETHUSDT", R"(,"lastPrice":"2000.5")"),
                                 {UNSET, UNSET, 2000.5, UNSET, UNSET}},
                      TickerCase{"AnEmptyLowIsLeftOut",
                                 ticker("ETHUSDT", R"(,"lastPrice":"1","lowPrice24h":"")"),
                                 {UNSET, UNSET, 1, UNSET, UNSET}},
                      TickerCase{"AnotherSymbol",
                                 ticker("BTCUSDT", R"(,"lastPrice":"60000")"),
                                 {UNSET, UNSET, UNSET, UNSET, UNSET}},
                      TickerCase{"ABadPriceChangesNothing",
                                 ticker("ETHUSDT", R"(,"indexPrice":"2001","markPrice":"x")"),
                                 {UNSET, UNSET, UNSET, UNSET, UNSET}}),
    [](const auto& info) { return info.param.name; });

// A ticker whose prices are all good but `member`, which holds `text`.
std::string ticker_with(const std::string& member, const std::string& text) {
    std::string members;
    // std::pair deduces const char* for both parts whatever the length of the literals, which lets
    // the five pairs share one list. The key is compared with the std::string member by content.
    // For "lastPrice" and "-1" the result holds "lastPrice":"-1" among four good prices, and an
    // empty member matches no key, so all five stay good.
    for (const auto& [key, good] :
         {std::pair{"indexPrice", "2001"}, std::pair{"markPrice", "2000.9"},
          std::pair{"lastPrice", "2000.5"}, std::pair{"highPrice24h", "2100"},
          std::pair{"lowPrice24h", "1900"}}) {
        members += ",\"" + std::string(key) + "\":\"" + (key == member ? text : good) + "\"";
    }
    return ticker("ETHUSDT", members);
}

struct MalformedTicker {
    std::string member;
    std::string text;
};

void PrintTo(const MalformedTicker& value, std::ostream* os) {
    *os << value.member << " " << value.text;
}

class MalformedTickerFrameTest : public ::testing::TestWithParam<MalformedTicker> {};

TEST_P(MalformedTickerFrameTest, ChangesNoPriceAndIsPrinted) {
    BareBybit bare;
    // An all-good ticker sets the five prices first. Without it they would be NaN, and a bad frame
    // that reset a price could not be told from one that changed nothing.
    bare.public_frame(ticker_with("", ""));
    ConsoleCapture console;
    bare.public_frame(ticker_with(GetParam().member, GetParam().text));
    const auto& server = *bare.adapter;
    EXPECT_EQ(server.index_price.get(), 2001);
    EXPECT_EQ(server.mark_price.get(), 2000.9);
    EXPECT_EQ(server.last_price.get(), 2000.5);
    EXPECT_EQ(server.max_price.get(), 2100);
    EXPECT_EQ(server.min_price.get(), 1900);
    EXPECT_TRUE(console.contains("on_public_api_client_message")) << console.text();
    // The printed error must name the member in angle brackets, which shows that the frame was
    // refused for the bad value and not for some other reason.
    EXPECT_TRUE(console.contains("<" + GetParam().member + ">")) << console.text();
}

// No price the venue sends is negative.
INSTANTIATE_TEST_SUITE_P(Frames, MalformedTickerFrameTest,
                         ::testing::Values(MalformedTicker{"lastPrice", "-1"},
                                           MalformedTicker{"indexPrice", "-1"},
                                           MalformedTicker{"markPrice", "-2000.9"},
                                           MalformedTicker{"highPrice24h", "-1e-8"},
                                           MalformedTicker{"lowPrice24h", "-1900"},
                                           MalformedTicker{"lastPrice", "1e400"}));

TEST(TickerFrameTest, TheVenuesDocumentedTickerSetsItsPrices) {
    // The instrument has to be the one in the recorded frame, since a ticker for another symbol is
    // ignored and would leave the prices at NaN.
    BareBybit bare("BTCUSDT:linear");
    bare.public_frame(read_fixture("bybit", "tickers.json"));
    EXPECT_DOUBLE_EQ(bare.adapter->last_price.get(), 17216.00);
    EXPECT_DOUBLE_EQ(bare.adapter->index_price.get(), 17227.36);
    EXPECT_DOUBLE_EQ(bare.adapter->mark_price.get(), 17217.33);
    EXPECT_DOUBLE_EQ(bare.adapter->max_price.get(), 17281.50);
    EXPECT_DOUBLE_EQ(bare.adapter->min_price.get(), 16915.00);
}

}  // namespace
}  // namespace tavro::test
