#include "adapters/mexc/exact_depth_push.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adapters/mexc/stream_frames.hpp"
#include "foundation/exception.hpp"
#include "support/reading_comparison.hpp"

namespace tavro::adapters::mexc {
namespace {

using tavro::test::bits_of;

// What a reading of a frame left: its kind and, for a depth push, the push to the bit; or the
// message of its failure.
struct Reading {
    FrameKind kind = FrameKind::other;
    std::uint64_t version = 0;
    std::uint64_t time = 0;
    tavro::test::LevelBits asks;
    tavro::test::LevelBits bids;
    std::string failure;

    bool operator==(const Reading&) const = default;
};

Reading reading_of(void (*read)(std::string_view, StreamFrame&), const std::string& text) {
    StreamFrame frame;
    Reading reading;
    try {
        read(text, frame);
    } catch (const tavro::exception& e) {
        reading.failure = e.what();
    }
    reading.kind = frame.kind;
    if (frame.kind == FrameKind::depth) {
        reading.version = frame.depth.version;
        reading.time = frame.depth.time;
        reading.asks = bits_of(frame.depth.asks);
        reading.bids = bits_of(frame.depth.bids);
    }
    return reading;
}

std::string push(const std::string& asks, const std::string& bids,
                 const std::string& version = "96801927", const std::string& symbol = "BTC_USDT",
                 const std::string& ts = "1587442022003") {
    return R"({"channel":"push.depth","data":{"asks":[)" + asks + R"(],"bids":[)" + bids +
           R"(],"version":)" + version + R"(},"symbol":")" + symbol + R"(","ts":)" + ts + "}";
}

// Each text is read by the frame reader as the parser reads it, to the bit, or fails alike; the
// exact reading takes it or leaves it to the parser as the case says.
void expect_read_as_parsed(const std::string& text, bool exact) {
    DepthUpdate depth;
    EXPECT_EQ(read_exact_depth_push(text, depth), exact) << text;
    const Reading parsed = reading_of(read_parsed_stream_frame, text);
    EXPECT_EQ(reading_of(read_stream_frame, text), parsed) << text;
    if (exact && parsed.failure.empty()) {
        EXPECT_EQ(parsed.kind, FrameKind::depth) << text;
    }
}

TEST(ExactDepthPushTest, ReadsThePushInTheVenuesLayoutAsTheParserDoes) {
    for (const std::string& text : std::vector<std::string>{
             push("[6859.5,3251,1]", ""),
             push("", "[6859,1,2],[6858.5,0,0],[6858,0.001,1]"),
             push("[6860,100],[6861.5,2.5,3,4]", "[6859.5,7,1]"),
             push("", "", "0", "", "0"),
             // Numbers as JSON writes them: an exponent, one the parser rounds, a zero price.
             push("[1E2,2.5e+3,1],[0.1000000000000000055511151231257827,3e0,1]", "[0,1,1]"),
             push("[1234567890123456789,9007199254740993,1]", "[0.5,1,1]"),
             // The most digits the readers of integers take, and the latest time the clock holds.
             push("[1,1,1]", "", "9223372036854775807", "X", "9223372036854"),
         }) {
        expect_read_as_parsed(text, true);
    }
    // A time beyond the clock is taken from the layout and then refused, as the parser's is.
    const std::string late = push("[1,1,1]", "", "1", "X", "9223372036855");
    expect_read_as_parsed(late, true);
    EXPECT_NE(reading_of(read_stream_frame, late).failure, "");
}

TEST(ExactDepthPushTest, LeavesEveryOtherTextToTheParser) {
    const std::string documented = push("[6859.5,3251,1]", "");
    for (
        const std::string& text : std::vector<std::string>{
            // Blanks, another order or spelling of the members, a member more.
            R"({ "channel":"push.depth","data":{"asks":[],"bids":[],"version":1},"symbol":"A","ts":1})",
            R"({"channel":"push.depth","data":{"asks":[],"bids":[],"version":1},"symbol":"A","ts":1} )",
            R"({"channel":"push.depth","data":{"bids":[],"asks":[],"version":1},"symbol":"A","ts":1})",
            R"({"channel":"push.depth","data":{"asks":[],"bids":[],"version":1},"ts":1,"symbol":"A"})",
            R"({"channel":"push.depth","data":{"asks":[],"bids":[],"version":1,"cts":5},"symbol":"A","ts":1})",
            R"({"channel":"push.depth","data":{"asks":[],"bids":[],"version":1},"symbol":"A","ts":1,"x":2})",
            R"({"channel":"push.depth","channel":"push.deal","data":{"asks":[],"bids":[],"version":1},"symbol":"A","ts":1})",
            R"({"\u0063hannel":"push.depth","data":{"asks":[],"bids":[],"version":1},"symbol":"A","ts":1})",
            "\xEF\xBB\xBF" + documented,
            // Levels the parser reads apart: a minus sign, a short level, no array, no number.
            push("[-0,1,1]", ""),
            push("[1,-0.0,1]", ""),
            push("[1,-2,1]", ""),
            push("[-1,2,1]", ""),
            push("[1,1e-5,1]", ""),
            push("[1]", ""),
            push("[]", ""),
            push("5", ""),
            push(R"(["1",2])", ""),
            push("[1,2,null]", ""),
            push("[1,2,[3]]", ""),
            // Numbers the parser refuses or reads in another type.
            push("[12345678901234567890,1]", ""),
            push("[123456789012345678901234,1]", ""),
            push("[1e400,1]", ""),
            push("[01,1]", ""),
            push("[1.,1]", ""),
            push("[.5,1]", ""),
            push("[1e,1]", ""),
            push("[1,1]", "", "18446744073709551615"),
            push("[1,1]", "", "9223372036854775808"),
            push("[1,1]", "", "1.0"),
            push("[1,1]", "", "01"),
            push("[1,1]", "", "-1"),
            push("[1,1]", "", "1", "A", "18446744073709551615"),
            push("[1,1]", "", "1", "A", "1e3"),
            // A symbol with an escape, a byte outside ASCII, one that is not UTF-8.
            push("[1,1]", "", "1", R"(A\"B)"),
            push("[1,1]", "", "1", "\xC3\xA9"),
            push("[1,1]", "", "1", "\xFF"),
            // Cut short, or followed by more.
            documented.substr(0, documented.size() - 1),
            documented.substr(0, documented.find("3251")),
            documented + "}",
            documented + "{}",
        }) {
        expect_read_as_parsed(text, false);
    }
}

}  // namespace
}  // namespace tavro::adapters::mexc
