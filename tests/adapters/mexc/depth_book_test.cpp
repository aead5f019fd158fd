#include "adapters/mexc/depth_book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "support/book_lines.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::mexc {
namespace {

using tavro::test::BookLine;
using tavro::test::lines_of;

DepthUpdate update(std::uint64_t version, std::uint64_t time, std::vector<BookLevel> asks,
                   std::vector<BookLevel> bids = {}) {
    return {version, time, std::move(asks), std::move(bids)};
}

// Each step: a push, what it does, and the book's asks and version after it.
struct Step {
    DepthUpdate push;
    DepthStep expected;
    std::vector<BookLine> asks;
    std::uint64_t version;
};

TEST(DepthBookTest, FollowsConsecutiveVersionsAndEmptiesTheBookOnAGap) {
    Orderbook book;
    DepthBook depth{book};
    seed(depth, update(10, 1000, {{101, 1}, {102, 2}}, {{99, 4}}));
    ASSERT_TRUE(depth.seeded);
    EXPECT_EQ(lines_of(book.asks), (std::vector<BookLine>{{101, 1, 1000}, {102, 2, 1000}}));
    EXPECT_EQ(book.timestamp.time_since_epoch(), std::chrono::milliseconds(1000));

    for (const Step& step : std::vector<Step>{
             // The next version: a size replaces, a new price is added.
             {update(11, 1100, {{101, 5}, {103, 3}}),
              DepthStep::applied,
              {{101, 5, 1100}, {102, 2, 1000}, {103, 3, 1100}},
              11},
             // Size 0 removes a level, as does a negative size; an absent level stays absent.
             {update(12, 1200, {{102, 0}, {103, -1}, {104, 0}}),
              DepthStep::applied,
              {{101, 5, 1100}},
              12},
             // Repeated and older versions change nothing.
             {update(12, 1300, {{101, 9}}), DepthStep::dropped, {{101, 5, 1100}}, 12},
             {update(3, 1300, {{101, 9}}), DepthStep::dropped, {{101, 5, 1100}}, 12},
             // A gap: the book is emptied and waits for a snapshot...
             {update(14, 1400, {{101, 9}}), DepthStep::reseed, {}, 0},
             // ...dropping every push until one is held.
             {update(15, 1500, {{101, 9}}), DepthStep::reseed, {}, 0},
         }) {
        EXPECT_EQ(apply_push(depth, step.push), step.expected) << step.push.version;
        EXPECT_EQ(lines_of(book.asks), step.asks) << step.push.version;
        EXPECT_EQ(book.version, step.version) << step.push.version;
    }
    EXPECT_TRUE(book.bids.empty());
    EXPECT_FALSE(depth.seeded);

    seed(depth, update(20, 2000, {{110, 1}}, {{100, 1}}));
    EXPECT_EQ(apply_push(depth, update(21, 2100, {}, {{100, 0}, {99, 2}})), DepthStep::applied);
    EXPECT_EQ(lines_of(book.bids), (std::vector<BookLine>{{99, 2, 2100}}));
}

// Each push applied in turn, and whether it is to change a level: the flag is cleared before it.
struct ChangeCase {
    DepthUpdate push;
    bool changes;
};

TEST(DepthBookTest, TellsWhetherAPushChangedALevel) {
    Orderbook book;
    DepthBook depth{book};
    seed(depth, update(1, 1000, {{101, 1}, {102, 2}}, {{99, 4}}));
    EXPECT_TRUE(depth.levels_changed);
    std::uint64_t version = 1;
    for (const ChangeCase& c : std::vector<ChangeCase>{
             // The seeded levels again, at their time; the removal of an absent price.
             {update(0, 1000, {{101, 1}}, {{99, 4}, {98, 0}}), false},
             {update(0, 1000, {}), false},
             // A size, a time, a price written as the other zero, a new price, a removal.
             {update(0, 1000, {{101, 1.5}}), true},
             {update(0, 1001, {{101, 1.5}}), true},
             {update(0, 1001, {}, {{99, 4}, {0, 1}}), true},
             {update(0, 1001, {}, {{-0.0, 1}}), true},
             {update(0, 1001, {{103, 1}}), true},
             {update(0, 1001, {{103, -1}}), true},
             // A price changed, then put back as it stood, in one push.
             {update(0, 1001, {{102, 3}, {102, 2}}), true},
         }) {
        depth.levels_changed = false;
        const std::vector<BookLine> asks = lines_of(book.asks);
        const std::vector<BookLine> bids = lines_of(book.bids);
        DepthUpdate push = c.push;
        push.version = ++version;
        ASSERT_EQ(apply_push(depth, push), DepthStep::applied);
        EXPECT_EQ(depth.levels_changed, c.changes) << version;
        if (!c.changes) {
            EXPECT_EQ(lines_of(book.asks), asks) << version;
            EXPECT_EQ(lines_of(book.bids), bids) << version;
        }
        EXPECT_EQ(book.version, version);
    }
    empty(depth);
    EXPECT_TRUE(depth.levels_changed);
}

TEST(DepthBookTest, ReadsTheDocumentedSnapshot) {
    const std::string data = tavro::test::read_fixture("mexc", "depth_reply.json");
    const DepthUpdate snapshot =
        read_depth_snapshot(R"({"success":true,"code":0,"data":)" + data + "}");
    EXPECT_EQ(snapshot.version, 1u);
    EXPECT_EQ(snapshot.time, 1587442022003u);
    ASSERT_EQ(snapshot.asks.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshot.asks[0].price, 3968.5);
    EXPECT_DOUBLE_EQ(snapshot.asks[0].size, 121);
    ASSERT_EQ(snapshot.bids.size(), 2u);
    EXPECT_DOUBLE_EQ(snapshot.bids[1].price, 3968);

    Orderbook book;
    DepthBook depth{book};
    seed(depth, snapshot);
    EXPECT_EQ(book.version, 1u);
    EXPECT_EQ(book.bids.begin()->second.count, 1587442022003u);
}

TEST(DepthBookTest, ASnapshotReplyThatIsNoBookFails) {
    for (const std::string& reply : {
             std::string(R"({"success":false,"code":1001,"message":"Contract doesn't exist!"})"),
             std::string(R"({"success":true,"code":0,"data":{"asks":[],"bids":[]}})"),
             std::string(R"({"success":true,"code":0,"data":{"version":1,"timestamp":1,)"
                         R"("asks":[[1,"2"]]}})"),
             std::string("garbage"),
         }) {
        EXPECT_THROW(read_depth_snapshot(reply), tavro::exception) << reply;
    }
}

}  // namespace
}  // namespace tavro::adapters::mexc
