#include "adapters/bybit/market_data_parse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "adapters/bybit/book_update.hpp"
#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

// A side as (price, size, ts) triples from its best level on.
using Levels = std::vector<std::tuple<double, double, std::uint64_t>>;

template <typename Side>
Levels levels_of(const Side& side) {
    Levels levels;
    for (const auto& [price, line] : side) {
        EXPECT_EQ(line.price, price);
        levels.emplace_back(line.price, line.size, line.count);
    }
    return levels;
}

PublicFrame read(const std::string& text) {
    PublicFrame frame;
    read_public_frame(text, frame);
    return frame;
}

std::string book_frame(const std::string& type, std::uint64_t ts, const std::string& asks,
                       const std::string& bids, const std::string& symbol = "BTCUSDT") {
    return R"({"topic":"orderbook.50.)" + symbol + R"(","type":")" + type + R"(","ts":)" +
           std::to_string(ts) + R"(,"data":{"s":")" + symbol + R"(","b":[)" + bids + R"(],"a":[)" +
           asks + R"(],"u":1,"seq":2},"cts":1})";
}

TEST(BybitBook, TheDocumentedSnapshotAndDeltaBuildTheBook) {
    const PublicFrame snapshot = read(test::read_fixture("bybit", "orderbook_snapshot.json"));
    ASSERT_EQ(snapshot.kind, PublicFrameKind::book);
    EXPECT_EQ(snapshot.topic, "orderbook.50.BTCUSDT");
    EXPECT_EQ(snapshot.book.type, BookFrameType::snapshot);
    EXPECT_EQ(snapshot.book.symbol, "BTCUSDT");
    Orderbook book;
    apply_book_update(book, snapshot.book);
    constexpr std::uint64_t FIRST = 1672304484978;
    EXPECT_EQ(levels_of(book.asks), (Levels{{16611.00, 0.029, FIRST}, {16612.00, 0.213, FIRST}}));
    EXPECT_EQ(levels_of(book.bids), (Levels{{16493.50, 0.006, FIRST}, {16493.00, 0.100, FIRST}}));

    const PublicFrame delta = read(test::read_fixture("bybit", "orderbook_delta.json"));
    ASSERT_EQ(delta.kind, PublicFrameKind::book);
    EXPECT_EQ(delta.book.type, BookFrameType::delta);
    apply_book_update(book, delta.book);
    constexpr std::uint64_t SECOND = 1672304484990;
    EXPECT_EQ(levels_of(book.asks), (Levels{{16612.00, 0.150, SECOND}}));
    EXPECT_EQ(
        levels_of(book.bids),
        (Levels{{16493.80, 0.050, SECOND}, {16493.50, 0.006, FIRST}, {16493.00, 0.100, FIRST}}));
}

struct BookCase {
    const char* name;
    std::string frame;
    Levels asks;
    Levels bids;
};

void PrintTo(const BookCase& c, std::ostream* out) { *out << c.name; }

class BybitBookFrame : public ::testing::TestWithParam<BookCase> {};

// Each frame is applied to the book a snapshot at ts 1 made: asks 101 and 102, bids 99 and 98.
TEST_P(BybitBookFrame, ChangesTheBookAsTheVenueDocuments) {
    Orderbook book;
    apply_book_update(book, read(book_frame("snapshot", 1, R"(["101","1"],["102","2"])",
                                            R"(["99","1"],["98","2"])"))
                                .book);
    const PublicFrame frame = read(GetParam().frame);
    ASSERT_EQ(frame.kind, PublicFrameKind::book);
    apply_book_update(book, frame.book);
    EXPECT_EQ(levels_of(book.asks), GetParam().asks);
    EXPECT_EQ(levels_of(book.bids), GetParam().bids);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BybitBookFrame,
    ::testing::Values(
        BookCase{"DeltaInsertsInPriceOrder",
                 book_frame("delta", 2, R"(["101.5","3"])", ""),
                 {{101, 1, 1}, {101.5, 3, 2}, {102, 2, 1}},
                 {{99, 1, 1}, {98, 2, 1}}},
        BookCase{"DeltaReplacesAndStampsAnUnchangedSize",
                 book_frame("delta", 2, R"(["102","5"])", R"(["99","1"])"),
                 {{101, 1, 1}, {102, 5, 2}},
                 {{99, 1, 2}, {98, 2, 1}}},
        BookCase{"DeltaRemovesWithSizeZero",
                 book_frame("delta", 2, R"(["101","0"])", R"(["98","0.000"])"),
                 {{102, 2, 1}},
                 {{99, 1, 1}}},
        BookCase{"DeltaRemovingAnAbsentPriceChangesNothing",
                 book_frame("delta", 2, R"(["150","0"])", ""),
                 {{101, 1, 1}, {102, 2, 1}},
                 {{99, 1, 1}, {98, 2, 1}}},
        BookCase{"DeltaLevelsApplyInOrder",
                 book_frame("delta", 2, R"(["103","1"],["103","0"])", ""),
                 {{101, 1, 1}, {102, 2, 1}},
                 {{99, 1, 1}, {98, 2, 1}}},
        BookCase{"SnapshotLeavesExactlyItsLevels",
                 book_frame("snapshot", 3, R"(["100.5","4"])", ""),
                 {{100.5, 4, 3}},
                 {}},
        BookCase{"SnapshotKeepsTheLastOfARepeatedPrice",
                 book_frame("snapshot", 3, R"(["100","4"],["100","0"])", R"(["90","1"])"),
                 {{100, 0, 3}},
                 {{90, 1, 3}}},
        BookCase{
            "ASideTheFrameLeavesOutHasNoLevels",
            R"({"topic":"orderbook.1.BTCUSDT","type":"delta","ts":4,"data":{"s":"BTCUSDT","a":[["101","9"]]}})",
            {{101, 9, 4}, {102, 2, 1}},
            {{99, 1, 1}, {98, 2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BybitBookFrame, ReadsTheSymbolOfAnotherInstrumentForTheCallerToCompare) {
    const PublicFrame frame = read(book_frame("snapshot", 5, R"(["1","1"])", "", "ETHUSD"));
    EXPECT_EQ(frame.topic, "orderbook.50.ETHUSD");
    EXPECT_EQ(frame.book.symbol, "ETHUSD");
}

TEST(BybitTicker, TheDocumentedPushGivesTheFivePrices) {
    const PublicFrame frame = read(test::read_fixture("bybit", "tickers.json"));
    ASSERT_EQ(frame.kind, PublicFrameKind::ticker);
    EXPECT_EQ(frame.topic, "tickers.BTCUSDT");
    EXPECT_EQ(frame.ticker.symbol, "BTCUSDT");
    EXPECT_EQ(frame.ticker.index_price, 17227.36);
    EXPECT_EQ(frame.ticker.mark_price, 17217.33);
    EXPECT_EQ(frame.ticker.last_price, 17216.00);
    EXPECT_EQ(frame.ticker.high_price_24h, 17281.50);
    EXPECT_EQ(frame.ticker.low_price_24h, 16915.00);
}

TEST(BybitTicker, APriceAbsentEmptyOrNoTextIsLeftUnset) {
    const PublicFrame frame = read(
        R"({"topic":"tickers.ETHUSD","type":"delta","data":{"symbol":"ETHUSD","lastPrice":"3000.5",)"
        R"("lowPrice24h":"","markPrice":3001,"indexPrice":null},"cs":1,"ts":2})");
    ASSERT_EQ(frame.kind, PublicFrameKind::ticker);
    EXPECT_EQ(frame.ticker.last_price, 3000.5);
    EXPECT_FALSE(frame.ticker.low_price_24h.has_value());
    EXPECT_FALSE(frame.ticker.mark_price.has_value());
    EXPECT_FALSE(frame.ticker.index_price.has_value());
    EXPECT_FALSE(frame.ticker.high_price_24h.has_value());
}

TEST(BybitPublicFrame, FramesOfNoHandledTopicAreLeftAlone) {
    const std::string frames[] = {
        test::read_fixture("bybit", "pong_public.json"),
        R"({"success":true,"ret_msg":"","conn_id":"c","req_id":"","op":"subscribe"})",
        R"({"topic":7,"type":"snapshot","data":{"s":"BTCUSDT"}})",
        R"({"topic":"publicTrade.BTCUSDT","type":"snapshot","ts":1,"data":[]})",
        R"({"topic":"orderboo","type":"snapshot","ts":1,"data":{"s":"BTCUSDT"}})",
        R"({"topic":"orderbook.1.BTCUSDT","type":"reset","ts":1,"data":{"s":"BTCUSDT"}})",
        R"({"topic":"orderbook.1.BTCUSDT","ts":1,"data":{"s":"BTCUSDT"}})",
        R"({"topic":"tickers.BTCUSDT","type":"snapshot","data":{"lastPrice":"1"}})",
        R"({"topic":"tickers.BTCUSDT","type":"snapshot"})",
    };
    PublicFrame frame;
    for (const std::string& text : frames) {
        frame.kind = PublicFrameKind::book;
        read_public_frame(text, frame);
        EXPECT_EQ(frame.kind, PublicFrameKind::other) << text;
    }
}

class BybitMalformedFrame : public ::testing::TestWithParam<std::pair<const char*, std::string>> {};

// The frame reaches nothing: the error carries the frame, and no kind is left to apply.
TEST_P(BybitMalformedFrame, IsAnErrorNamingTheFrame) {
    PublicFrame frame;
    frame.kind = PublicFrameKind::book;
    try {
        read_public_frame(GetParam().second, frame);
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(e.original_message, GetParam().second);
        EXPECT_EQ(e.stacktrace,
                  std::vector<std::string>{"tavro::adapters::bybit::read_public_frame()"});
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(frame.kind, PublicFrameKind::other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BybitMalformedFrame,
    ::testing::Values(
        std::pair{"NotJson", std::string("pong")},
        std::pair{"CutShort", std::string(R"({"topic":"orderbook.1.BTCUSDT","type":"snap)")},
        std::pair{"NotAnObject", std::string(R"(["orderbook.1.BTCUSDT"])")},
        std::pair{"SnapshotWithoutTs",
                  book_frame("snapshot", 1, "", "")
                      .replace(book_frame("snapshot", 1, "", "").find(R"("ts":1,)"), 7, "")},
        std::pair{
            "TsAsAText",
            std::string(R"({"topic":"orderbook.1.X","type":"delta","ts":"1","data":{"s":"X"}})")},
        std::pair{
            "NegativeTs",
            std::string(R"({"topic":"orderbook.1.X","type":"delta","ts":-1,"data":{"s":"X"}})")},
        std::pair{"WithoutData", std::string(R"({"topic":"orderbook.1.X","type":"delta","ts":1})")},
        std::pair{
            "WithoutSymbol",
            std::string(R"({"topic":"orderbook.1.X","type":"delta","ts":1,"data":{"a":[]}})")},
        std::pair{"LevelOfOneEntry", book_frame("delta", 1, R"(["101"])", "")},
        std::pair{"LevelNotAnArray", book_frame("delta", 1, R"("101")", "")},
        std::pair{"PriceThatIsNoNumber", book_frame("delta", 1, "", R"(["abc","1"])")},
        std::pair{"PriceAsANumber", book_frame("delta", 1, "", R"([99,"1"])")},
        std::pair{"NegativeSize", book_frame("snapshot", 1, R"(["101","-1"])", "")},
        std::pair{
            "SideNotAnArray",
            std::string(
                R"({"topic":"orderbook.1.X","type":"delta","ts":1,"data":{"s":"X","b":{}}})")},
        std::pair{"TickerDataNotAnObject", std::string(R"({"topic":"tickers.X","data":[]})")},
        std::pair{"TickerPriceThatIsNoNumber",
                  std::string(R"({"topic":"tickers.X","data":{"symbol":"X","lastPrice":"1,5"}})")},
        std::pair{"NegativeLastPrice",
                  std::string(R"({"topic":"tickers.X","data":{"symbol":"X","lastPrice":"-1"}})")},
        std::pair{"NegativeIndexPrice",
                  std::string(R"({"topic":"tickers.X","data":{"symbol":"X","indexPrice":"-1"}})")},
        std::pair{"NegativeMarkPrice",
                  std::string(R"({"topic":"tickers.X","data":{"symbol":"X","markPrice":"-1"}})")},
        std::pair{
            "NegativeHighPrice",
            std::string(R"({"topic":"tickers.X","data":{"symbol":"X","highPrice24h":"-1"}})")},
        std::pair{
            "NegativeLowPrice",
            std::string(R"({"topic":"tickers.X","data":{"symbol":"X","lowPrice24h":"-0.01"}})")}),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tavro::adapters::bybit
