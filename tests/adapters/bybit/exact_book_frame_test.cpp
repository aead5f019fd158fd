#include "adapters/bybit/exact_book_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"
#include "support/reading_comparison.hpp"

namespace tavro::adapters::bybit {
namespace {

using tavro::test::bits_of;

// What a reading of a frame left: its kind, topic and, for a book frame, the book to the bit; or
// the message of its failure.
struct Reading {
    PublicFrameKind kind = PublicFrameKind::other;
    std::string topic;
    BookFrameType type = BookFrameType::snapshot;
    std::string symbol;
    std::uint64_t ts = 0;
    tavro::test::LevelBits asks;
    tavro::test::LevelBits bids;
    std::string failure;

    bool operator==(const Reading&) const = default;
};

Reading reading_of(void (*read)(std::string_view, PublicFrame&), const std::string& text) {
    PublicFrame frame;
    Reading reading;
    try {
        read(text, frame);
    } catch (const tavro::exception& e) {
        reading.failure = e.what();
    }
    reading.kind = frame.kind;
    if (frame.kind == PublicFrameKind::book) {
        reading.topic = frame.topic;
        reading.type = frame.book.type;
        reading.symbol = frame.book.symbol;
        reading.ts = frame.book.ts;
        reading.asks = bits_of(frame.book.asks);
        reading.bids = bits_of(frame.book.bids);
    }
    return reading;
}

std::string frame(const std::string& bids, const std::string& asks,
                  const std::string& type = "delta", const std::string& ts = "1672304484990",
                  const std::string& topic = "orderbook.50.BTCUSDT",
                  const std::string& symbol = "BTCUSDT", const std::string& tail = "7961638730") {
    return R"({"topic":")" + topic + R"(","type":")" + type + R"(","ts":)" + ts +
           R"(,"data":{"s":")" + symbol + R"(","b":[)" + bids + R"(],"a":[)" + asks +
           R"(],"u":18521289,"seq":)" + tail + R"(},"cts":1672304484988})";
}

// Each text is read by the frame reader as the parser reads it, to the bit, or fails alike; the
// exact reading takes it or leaves it to the parser as the case says.
void expect_read_as_parsed(const std::string& text, bool exact) {
    PublicFrame taken;
    EXPECT_EQ(read_exact_book_frame(text, taken), exact) << text;
    const Reading parsed = reading_of(read_parsed_public_frame, text);
    EXPECT_EQ(reading_of(read_public_frame, text), parsed) << text;
    if (exact) {
        EXPECT_EQ(parsed.kind, PublicFrameKind::book) << text;
    }
}

TEST(ExactBookFrameTest, ReadsTheFrameInTheVenuesLayoutAsTheParserDoes) {
    for (const std::string& text : std::vector<std::string>{
             tavro::test::read_fixture("bybit", "orderbook_delta.json"),
             frame(R"(["16493.80","0.050"])", R"(["16611.00","0"],["16612.00","0.150"])"),
             frame("", "", "snapshot", "0", "orderbook.1.ETHUSDT", "ETHUSDT", "0"),
             // The parser leaves a level's values after its size unread.
             frame(R"(["1","2","3","4"])", R"(["5","6"])"),
             frame(R"(["0","0.000001"],["9007199254740993","1234567890123456789"])",
                   R"(["0.1000000000000000055511151231257827","12345.678901234567890123"])",
                   "snapshot", "9223372036854775807", "orderbook.200.X", ""),
         }) {
        expect_read_as_parsed(text, true);
    }
}

TEST(ExactBookFrameTest, LeavesEveryOtherTextToTheParser) {
    const std::string documented = frame(R"(["16493.80","0.050"])", R"(["16611.00","0"])");
    for (const std::string& text : std::vector<std::string>{
             // Blanks, another order or spelling of the members, a member more or less.
             " " + documented,
             documented + " ",
             R"({"type":"delta","topic":"orderbook.50.BTCUSDT","ts":1,"data":{"s":"A","b":[],)"
             R"("a":[],"u":1,"seq":1},"cts":1})",
             R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":1,"data":{"s":"A","a":[],)"
             R"("b":[],"u":1,"seq":1},"cts":1})",
             R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":1,"data":{"s":"A","b":[],)"
             R"("a":[],"u":1,"seq":1}})",
             R"({"topic":"orderbook.50.BTCUSDT","type":"delta","ts":1,"data":{"s":"A","b":[],)"
             R"("a":[],"u":1,"seq":1},"cts":1,"id":"x"})",
             R"({"\u0074opic":"orderbook.50.BTCUSDT","type":"delta","ts":1,"data":{"s":"A",)"
             R"("b":[],"a":[],"u":1,"seq":1},"cts":1})",
             // Another topic or type, an escape or a byte outside ASCII in a name.
             frame("", "", "delta", "1", "tickers.BTCUSDT"),
             frame("", "", "partial"),
             frame("", "", "delta", "1", R"(orderbook.50.BTC\"USDT)"),
             frame("", "", "delta", "1", "orderbook.50.BTCUSDT", "\xC3\xA9"),
             frame("", "", "delta", "1", "orderbook.50.BTCUSDT", "\xFF"),
             // Levels the parser reads apart or refuses: a sign, an exponent, no string, a
             // short level, a number that is no decimal.
             frame(R"(["-1","2"])", ""),
             frame(R"(["1","-0"])", ""),
             frame(R"(["+1","2"])", ""),
             frame(R"(["1e2","2"])", ""),
             frame(R"([1,"2"])", ""),
             frame(R"(["1"])", ""),
             frame(R"(["1",""])", ""),
             frame(R"(["01","2"])", ""),
             frame(R"(["1.","2"])", ""),
             frame(R"(["1 ","2"])", ""),
             frame(R"(["1","2x"])", ""),
             frame("[]", ""),
             // Whole numbers the parser holds otherwise or refuses.
             frame("", "", "delta", "18446744073709551615"),
             frame("", "", "delta", "01"),
             frame("", "", "delta", "1.5"),
             frame("", "", "delta", "-1"),
             frame("", "", "delta", "1", "orderbook.50.BTCUSDT", "BTCUSDT", "1e3"),
             // Cut short, or followed by more.
             documented.substr(0, documented.size() - 1),
             documented.substr(0, documented.find("0.050")),
             documented + "}",
         }) {
        expect_read_as_parsed(text, false);
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
