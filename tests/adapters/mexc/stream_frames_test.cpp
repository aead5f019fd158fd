#include "adapters/mexc/stream_frames.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::mexc {
namespace {

std::chrono::system_clock::time_point at(std::uint64_t milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

StreamFrame read(const std::string& text) {
    StreamFrame frame;
    read_stream_frame(text, frame);
    return frame;
}

struct KindCase {
    std::string text;
    FrameKind kind;
};

TEST(StreamFrameTest, TellsTheKindOfEachFrame) {
    for (const KindCase& c : std::vector<KindCase>{
             {tavro::test::read_fixture("mexc", "pong.json"), FrameKind::nothing},
             {tavro::test::read_fixture("mexc", "rs_login.json"), FrameKind::logged_in},
             {R"({"channel":"rs.login","data":"failed"})", FrameKind::nothing},
             {R"({"channel":"rs.login"})", FrameKind::nothing},
             {R"({"channel":"rs.error","data":"Login failed","ts":1})", FrameKind::login_refused},
             {R"({"channel":"rs.error","data":"other"})", FrameKind::nothing},
             // Shown as they stand: no object, no string channel, a kind of no interest (the
             // answers to the subscriptions among them).
             {tavro::test::read_fixture("mexc", "rs_sub_deal.json"), FrameKind::other},
             {R"([1,2])", FrameKind::other},
             {R"({"data":1})", FrameKind::other},
             {R"({"channel":5})", FrameKind::other},
             {R"({"channel":"push.kline","data":{}})", FrameKind::other},
             // A depth push without a numeric version is left alone.
             {R"({"channel":"push.depth","data":{"asks":[]},"ts":1})", FrameKind::nothing},
             {R"({"channel":"push.depth","data":{"version":"7"},"ts":1})", FrameKind::nothing},
             {R"({"channel":"push.depth","data":[1]})", FrameKind::nothing},
             // A position push without a usable time cannot be ordered against the polls.
             {R"({"channel":"push.personal.position","data":{"symbol":"A","holdVol":1,)"
              R"("openAvgPrice":1,"liquidatePrice":1}})",
              FrameKind::nothing},
             {R"({"channel":"push.personal.position","data":{"symbol":"A","holdVol":1,)"
              R"("openAvgPrice":1,"liquidatePrice":1},"ts":18446744073709551615})",
              FrameKind::nothing},
             {tavro::test::read_fixture("mexc", "push_index_price.json"), FrameKind::index_price},
             {tavro::test::read_fixture("mexc", "push_fair_price.json"), FrameKind::fair_price},
         }) {
        EXPECT_EQ(read(c.text).kind, c.kind) << c.text;
    }
}

TEST(StreamFrameTest, FailsOnInvalidJsonAndOnMembersOfAKnownKindThatCannotBeRead) {
    for (const std::string& text : {
             std::string("{\"channel\":"),
             std::string(R"({"channel":"rs.error"})"),
             std::string(R"({"channel":"push.fair.price","data":{"price":1}})"),
             std::string(R"({"channel":"push.fair.price","data":{"price":"1"},"ts":1})"),
             std::string(R"({"channel":"push.deal","data":[{"p":1,"v":1}]})"),
             std::string(R"({"channel":"push.deal","data":{"M":1,"O":2}})"),
             std::string(
                 R"({"channel":"push.depth","data":{"version":2,"asks":[["1",2]]},"ts":1})"),
             std::string(R"({"channel":"push.depth","data":{"version":2}})"),
             std::string(R"({"channel":"push.personal.position","data":{"symbol":"A"},"ts":1})"),
             // Numbers no venue sends: a trade, a price, a size below zero; a position whose
             // side is neither long nor short.
             std::string(R"({"channel":"push.deal","data":{"t":1700000000000,"p":-1,"v":-2},)"
                         R"("ts":1700000000000})"),
             std::string(R"({"channel":"push.deal","data":[{"t":1,"p":5,"v":1},)"
                         R"({"t":2,"p":5,"v":-0.5}]})"),
             std::string(
                 R"({"channel":"push.index.price","data":{"price":-5},"ts":1700000000000})"),
             std::string(R"({"channel":"push.fair.price","data":{"price":-0.01},"ts":1})"),
             std::string(R"({"channel":"push.personal.position","ts":1700000000000,"data":)"
                         R"({"symbol":"BTC_USDT","holdVol":-5,"positionType":2,"openAvgPrice":100,)"
                         R"("liquidatePrice":150}})"),
             std::string(R"({"channel":"push.personal.position","ts":1,"data":{"symbol":"A",)"
                         R"("holdVol":1,"positionType":2,"openAvgPrice":-1,"liquidatePrice":1}})"),
             std::string(R"({"channel":"push.personal.position","ts":1,"data":[{"symbol":"A",)"
                         R"("holdVol":1,"positionType":0,"openAvgPrice":1,"liquidatePrice":1}]})"),
         }) {
        StreamFrame frame;
        try {
            read_stream_frame(text, frame);
            ADD_FAILURE() << "read: " << text;
        } catch (const tavro::exception& e) {
            EXPECT_EQ(e.original_message, text);
            EXPECT_EQ(e.stacktrace.back(), "tavro::adapters::mexc::read_stream_frame()");
        }
        EXPECT_EQ(frame.kind, FrameKind::other);
    }
}

TEST(StreamFrameTest, ReadsTheDocumentedDepthPushWithTheFramesTime) {
    const StreamFrame frame = read(tavro::test::read_fixture("mexc", "push_depth.json"));
    ASSERT_EQ(frame.kind, FrameKind::depth);
    EXPECT_EQ(frame.depth.version, 96801927u);
    EXPECT_EQ(frame.depth.time, 1587442022003u);
    ASSERT_EQ(frame.depth.asks.size(), 1u);
    EXPECT_DOUBLE_EQ(frame.depth.asks[0].price, 6859.5);
    EXPECT_DOUBLE_EQ(frame.depth.asks[0].size, 3251);
    EXPECT_TRUE(frame.depth.bids.empty());
}

TEST(StreamFrameTest, TakesTheDepthTimeFromCtsWhenItIsANumber) {
    const StreamFrame frame =
        read(R"({"channel":"push.depth","data":{"version":5,"cts":200,"asks":[[1,0],[7]],)"
             R"("bids":{"a":[2,3,9]}},"ts":100})");
    ASSERT_EQ(frame.kind, FrameKind::depth);
    EXPECT_EQ(frame.depth.time, 200u);
    // A level that is no pair is skipped; the sides may be objects of levels.
    ASSERT_EQ(frame.depth.asks.size(), 1u);
    EXPECT_DOUBLE_EQ(frame.depth.asks[0].size, 0);
    ASSERT_EQ(frame.depth.bids.size(), 1u);
    EXPECT_DOUBLE_EQ(frame.depth.bids[0].price, 2);
    EXPECT_EQ(
        read(R"({"channel":"push.depth","data":{"version":5,"cts":"x"},"ts":100})").depth.time,
        100u);
}

TEST(StreamFrameTest, ReadsOneTradeAsTheDocumentedObjectOrSeveralAsAList) {
    const StreamFrame single = read(tavro::test::read_fixture("mexc", "push_deal.json"));
    ASSERT_EQ(single.kind, FrameKind::deals);
    ASSERT_EQ(single.deals.size(), 1u);
    EXPECT_EQ(single.deals[0].time, at(1587442049632));
    EXPECT_DOUBLE_EQ(single.deals[0].price, 6866.5);
    EXPECT_DOUBLE_EQ(single.deals[0].quantity, 2096);
    const StreamFrame list =
        read(R"({"channel":"push.deal","data":[{"p":1.5,"t":10,"v":2},{"p":1.25,"t":11,"v":3}]})");
    ASSERT_EQ(list.deals.size(), 2u);
    EXPECT_EQ(list.deals[1].time, at(11));
    EXPECT_DOUBLE_EQ(list.deals[1].price, 1.25);
}

TEST(StreamFrameTest, ReadsPricesAndPositionsWithTheFramesTime) {
    const StreamFrame fair = read(R"({"channel":"push.fair.price","data":{"price":2031.5,)"
                                  R"("symbol":"ETH_USDT"},"ts":1587442022003})");
    EXPECT_EQ(fair.price.time, at(1587442022003));
    EXPECT_DOUBLE_EQ(fair.price.price, 2031.5);

    const StreamFrame documented =
        read(tavro::test::read_fixture("mexc", "push_personal_position.json"));
    ASSERT_EQ(documented.kind, FrameKind::position);
    EXPECT_EQ(documented.position_time, at(1610005070157));
    ASSERT_EQ(documented.positions.size(), 1u);
    EXPECT_EQ(documented.positions[0].symbol, "CRV_USDT");
    EXPECT_DOUBLE_EQ(documented.positions[0].size, 0);

    const StreamFrame shorts =
        read(R"({"channel":"push.personal.position","data":[{"symbol":"ETH_USDT","holdVol":4,)"
             R"("positionType":2,"openAvgPrice":2000,"liquidatePrice":2500}],"ts":5})");
    ASSERT_EQ(shorts.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(shorts.positions[0].size, -4);
    EXPECT_DOUBLE_EQ(shorts.positions[0].entry_price, 2000);
    EXPECT_DOUBLE_EQ(shorts.positions[0].liquidation_price, 2500);
}

}  // namespace
}  // namespace tavro::adapters::mexc
