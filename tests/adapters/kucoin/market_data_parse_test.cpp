/*
 * Checks how the text of one public WebSocket frame becomes a PublicFrame: which kind it is given,
 * which values are filled in and which texts are refused. Stored sample pushes cover the ordinary
 * values, one table covers how the kind is chosen, and another covers texts that must throw. The
 * tests call the parser directly, with no venue or connection, and start from a new frame each
 * time, so no result depends on an earlier one.
 */
#include "adapters/kucoin/market_data_parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::kucoin {
namespace {

using Levels = std::vector<std::pair<double, double>>;

// Turns the levels into plain pairs, so that one comparison covers prices, sizes, their order and
// their number.
Levels levels_of(const std::vector<BookLevel>& side) {
    Levels levels;
    for (const BookLevel& level : side) levels.emplace_back(level.price, level.size);
    return levels;
}

// A parse failure is not caught here: it leaves as an exception and fails the calling test.
PublicFrame read(const std::string& text) {
    PublicFrame frame;
    read_public_frame(text, frame);
    return frame;
}

std::string frame_fixture(const std::string& name) { return test::read_fixture("kucoin", name); }

TEST(KuCoinPublicFrameTest, TheDocumentedPushesReadAsTheirKeysSay) {
    const PublicFrame book = read(frame_fixture("book_snapshot.json"));
    EXPECT_EQ(book.kind, PublicFrameKind::book);
    EXPECT_EQ(levels_of(book.asks), (Levels{{60000.1, 5}, {60000.2, 8}}));
    EXPECT_EQ(levels_of(book.bids), (Levels{{59999.9, 7}, {59999.8, 3}}));

    const PublicFrame trade = read(frame_fixture("trade.json"));
    EXPECT_EQ(trade.kind, PublicFrameKind::trade);
    // "M" in milliseconds.
    EXPECT_EQ(trade.trade_time.time_since_epoch(), std::chrono::milliseconds(1700000000000));
    // Exact equality holds because the parsed text and the literal round to the same double; the
    // funding rate below is scaled after parsing, so it is compared with a small tolerance.
    EXPECT_EQ(trade.trade_price, 60000.1);
    EXPECT_EQ(trade.trade_quantity, 2);

    const PublicFrame mark = read(frame_fixture("mark_price.json"));
    EXPECT_EQ(mark.kind, PublicFrameKind::mark_price);
    EXPECT_EQ(mark.mark_price, 60000.5);
    EXPECT_EQ(mark.index_price, 60001.2);

    // A rate of one hundredth of a percent arrives as a fraction.
    const PublicFrame funding = read(frame_fixture("funding_fee.json"));
    EXPECT_EQ(funding.kind, PublicFrameKind::funding_rate);
    EXPECT_DOUBLE_EQ(funding.funding_rate, 0.01);
}

// A row that leaves out the levels still checks them: both sides must then be empty.
struct KindCase {
    std::string name;
    std::string text;
    PublicFrameKind kind;
    Levels asks = {};
    Levels bids = {};
};

void PrintTo(const KindCase& value, std::ostream* os) { *os << value.name; }

class KuCoinPublicKindTest : public ::testing::TestWithParam<KindCase> {};

// The levels are compared for every kind, so a control frame that also carries book data must
// leave both sides empty.
TEST_P(KuCoinPublicKindTest, RecognisesTheFrameAndReadsItsLevels) {
    const PublicFrame frame = read(GetParam().text);
    EXPECT_EQ(frame.kind, GetParam().kind);
    EXPECT_EQ(levels_of(frame.asks), GetParam().asks);
    EXPECT_EQ(levels_of(frame.bids), GetParam().bids);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KuCoinPublicKindTest,
    ::testing::Values(
        KindCase{"WelcomeIsAControlFrame",
                 R"({"id":"x","type":"welcome","message":"welcome","pingInterval":18000})",
                 PublicFrameKind::control},
        KindCase{"PongIsAControlFrame", R"({"op":"pong","timestamp":1})", PublicFrameKind::control},
        // The control keys are tested before the topic.
        KindCase{"WelcomeWinsOverATopic",
                 R"({"message":"welcome","T":"obu.FUTURES","d":{"a":[["1"]]}})",
                 PublicFrameKind::control},
        KindCase{"APongAfterTheLevelsStillWins",
                 R"({"T":"obu.FUTURES","d":{"a":[["1","2"]],"b":[]},"op":"pong"})",
                 PublicFrameKind::control},
        KindCase{"AnEscapedControlKeyIsAnotherKey",
                 R"({"\u006fp":"pong","T":"obu.FUTURES","d":{"a":[],"b":[]}})",
                 PublicFrameKind::book},
        KindCase{"AnotherTopic", R"({"T":"kline.FUTURES","d":{"a":[["1"]]}})",
                 PublicFrameKind::other},
        KindCase{"ATopicThatIsNoString", R"({"T":5,"d":{}})", PublicFrameKind::other},
        KindCase{"AnotherMessage", R"({"message":"hello"})", PublicFrameKind::other},
        KindCase{"NoObject", R"([1,2])", PublicFrameKind::other},
        KindCase{"ADuplicatePriceIsKeptInOrder",
                 R"({"T":"obu.FUTURES","d":{"a":[["5","1"],["5","2"]],"b":[]}})",
                 PublicFrameKind::book,
                 {{5, 1}, {5, 2}}},
        KindCase{"AMissingSideHasNoLevels",
                 R"({"d":{"b":[["4","1","extra"]]},"T":"obu.FUTURES"})",
                 PublicFrameKind::book,
                 {},
                 {{4, 1}}}),
    [](const auto& info) { return info.param.name; });

// Each fails the frame: the handler ends the connection.
class KuCoinMalformedPublicFrameTest
    : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

// The exception must carry the whole frame text as its message and the reader's name as the last
// stack entry.
TEST_P(KuCoinMalformedPublicFrameTest, FailsWithTheTextAndTheReaderNamed) {
    PublicFrame frame;
    try {
        read_public_frame(GetParam().second, frame);
        FAIL() << "read";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(e.original_message, GetParam().second);
        EXPECT_EQ(e.stacktrace.back(), "tavro::adapters::kucoin::read_public_frame()");
    }
    // Most of these texts name a known topic, yet the kind must still be other after the throw, so
    // a half-read frame can't be taken for a book or a trade.
    EXPECT_EQ(frame.kind, PublicFrameKind::other);
}

// One bad entry fails the whole frame, even after a good level, as in AShortLevel. JSON types are
// strict both ways: the trade time must be a number, the rate a string. Two rows hold values that
// parse but can't be converted: 9223372036854775807 fits 64 bits as milliseconds but overflows
// once turned into nanoseconds, and 1e307 becomes 1e309 in percent, above the largest double of
// about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Frames, KuCoinMalformedPublicFrameTest,
    ::testing::Values(
        std::pair{"NotJson", R"({"T":"obu.FUTURES","d":)"},
        std::pair{"NoPayload", R"({"T":"obu.FUTURES"})"},
        std::pair{"AShortLevel", R"({"T":"obu.FUTURES","d":{"a":[["1","1"],["2"]],"b":[]}})"},
        std::pair{"ALevelThatIsNoArray", R"({"T":"obu.FUTURES","d":{"a":[],"b":["1"]}})"},
        std::pair{"ANegativeSize", R"({"T":"obu.FUTURES","d":{"a":[["1","-1"]]}})"},
        std::pair{"APriceThatIsNoNumber", R"({"T":"obu.FUTURES","d":{"b":[["x","1"]]}})"},
        std::pair{"ATradeTimeAsText",
                  R"({"T":"trade.FUTURES","d":{"M":"1","s":"A","S":"BUY","p":"1","q":"1"}})"},
        std::pair{
            "ATradeTimeBeyondTheClock",
            R"({"T":"trade.FUTURES","d":{"M":9223372036854775807,"s":"A","S":"BUY","p":"1","q":"1"}})"},
        std::pair{"ATradeWithoutSide",
                  R"({"T":"trade.FUTURES","d":{"M":1,"s":"A","p":"1","q":"1"}})"},
        std::pair{"ATradePriceWithBlanks",
                  R"({"T":"trade.FUTURES","d":{"M":1,"s":"A","S":"BUY","p":" 1","q":"1"}})"},
        std::pair{"AMarkPriceWithoutIndex", R"({"T":"mark-price","d":{"mp":"1"}})"},
        std::pair{"ANegativeIndexPrice", R"({"T":"mark-price","d":{"mp":"1","ip":"-1"}})"},
        std::pair{"ARateAsANumber", R"({"T":"funding-fee","d":{"fr":0.0001}})"},
        std::pair{"ARateBeyondRangeInPercent", R"({"T":"funding-fee","d":{"fr":"1e307"}})"}),
    [](const auto& info) { return info.param.first; });

// Unlike a size or an index price, a rate may be below zero; the sign survives the scaling by 100,
// from -0.00025 to -0.025.
TEST(KuCoinPublicFrameTest, ANegativeFundingRateIsKept) {
    EXPECT_DOUBLE_EQ(read(R"({"T":"funding-fee","d":{"fr":"-0.00025"}})").funding_rate, -0.025);
}

}  // namespace
}  // namespace tavro::adapters::kucoin
