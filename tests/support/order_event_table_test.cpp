#include "support/order_event_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "ipn/events_catalogue.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {
namespace {

using Presence = OrderEventTable::Presence;
using Names = std::set<std::string>;

const char* const HEADING = "### Order events per venue";

const char* const SMALL_TABLE = R"(# Title

### Order events per venue

Text before the table.

| event | North | South |
|---|---|---|
| `Broadcast_OrderAccepted` | the reply | never |
| `Broadcast_OrderRejected` (a refusal) | only when refused | at once, "No \| way" |
| `Broadcast_OrderTrade` | Never: fills come with the record | only when filled |

Text after the table.
)";

TEST(OrderEventTableTest, ReadsEachCellAsAlwaysSometimesOrNever) {
    const OrderEventTable table(SMALL_TABLE, HEADING);

    EXPECT_EQ(table.venues(), (std::vector<std::string>{"North", "South"}));
    EXPECT_EQ(table.events(), (Names{"Broadcast_OrderAccepted", "Broadcast_OrderRejected",
                                     "Broadcast_OrderTrade"}));
    EXPECT_EQ(table.events("North", Presence::always), Names{"Broadcast_OrderAccepted"});
    EXPECT_EQ(table.events("North", Presence::sometimes), Names{"Broadcast_OrderRejected"});
    EXPECT_EQ(table.events("North", Presence::never), Names{"Broadcast_OrderTrade"});
    EXPECT_EQ(table.events("South", Presence::always), Names{"Broadcast_OrderRejected"});
    EXPECT_EQ(table.events("South", Presence::sometimes), Names{"Broadcast_OrderTrade"});
    EXPECT_EQ(table.events("South", Presence::never), Names{"Broadcast_OrderAccepted"});
    EXPECT_THROW(table.events("West", Presence::always), std::out_of_range);
}

struct MalformedTable {
    const char* name;
    std::string markdown;
    const char* complaint;
};

void PrintTo(const MalformedTable& value, std::ostream* os) { *os << value.name; }

class MalformedOrderEventTableTest : public ::testing::TestWithParam<MalformedTable> {};

TEST_P(MalformedOrderEventTableTest, IsRefusedWithWhatIsWrong) {
    try {
        OrderEventTable(GetParam().markdown, HEADING);
        FAIL() << "read without an error";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(GetParam().complaint));
    }
}

const std::string HEAD = std::string(HEADING) + "\n\n| event | North |\n|---|---|\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedOrderEventTableTest,
    ::testing::Values(
        MalformedTable{"NoHeading", "| event | North |\n|---|---|\n| `A` | x |\n", "no heading"},
        MalformedTable{"NoTable", std::string(HEADING) + "\n\nText.\n\n## Next\n\n| a | b |\n",
                       "no table"},
        MalformedTable{"NoRow", HEAD + "\nText.\n", "has no row"},
        MalformedTable{"CellMissing", HEAD + "| `A` |\n", "the row of A has 1 cells"},
        MalformedTable{"CellEmpty", HEAD + "| `A` | |\n", "empty cell"},
        MalformedTable{"NoEventName", HEAD + "| A | x |\n", "names no event"},
        MalformedTable{"RowTwice", HEAD + "| `A` | x |\n| `A` | y |\n", "a second row of A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderEventTableTest, JudgesTheOrderEventsAmongFramesAgainstAColumn) {
    const OrderEventTable table(SMALL_TABLE, HEADING);
    namespace events = ipn::adapters;
    const std::string accepted = ipn_frame(events::Broadcast_OrderAccepted::topic, "A1");
    const std::string rejected = ipn_frame(events::Broadcast_OrderRejected::topic, "A1");
    const std::string trade = ipn_frame(events::Broadcast_OrderTrade::topic, "{}");
    // Frames of other topics, bus frames and text that is no frame are passed over.
    const std::vector<std::string> others = {ipn_frame(events::Broadcast_OrderInfo::topic, "[]"),
                                             "#1\x1C"
                                             "source",
                                             "@99999\x1C", "@x\x1C", "text"};

    EXPECT_EQ(order_events_in(others, table), Names{});
    auto frames = others;
    frames.push_back(accepted);
    EXPECT_EQ(order_events_in(frames, table), Names{"Broadcast_OrderAccepted"});
    EXPECT_TRUE(agree_with_column(table, "North", frames));
    // A sometimes-event may come or not.
    frames.push_back(rejected);
    EXPECT_TRUE(agree_with_column(table, "North", frames));
    // North never sends a trade.
    frames.push_back(trade);
    const auto unexpected = agree_with_column(table, "North", frames);
    EXPECT_FALSE(unexpected);
    EXPECT_THAT(unexpected.message(),
                ::testing::HasSubstr("heard though never sent: Broadcast_OrderTrade"));
    // South always sends the rejection and never the acceptance.
    const auto south = agree_with_column(table, "South", {accepted});
    EXPECT_FALSE(south);
    EXPECT_THAT(south.message(), ::testing::HasSubstr("not heard: Broadcast_OrderRejected;"));
    EXPECT_THAT(south.message(),
                ::testing::HasSubstr("heard though never sent: Broadcast_OrderAccepted"));
}

// The documents' table: a column for every venue, each naming what the venue always sends, and a
// row for every event that reports an order.
TEST(OrderEventTableTest, TheDocumentsTableCoversEveryVenueAndOrderEvent) {
    const OrderEventTable table = OrderEventTable::of_documents();

    EXPECT_EQ(table.venues(),
              (std::vector<std::string>{"OKX", "Bybit", "KuCoin", "MEXC", "Uniswap"}));
    for (const auto& venue : table.venues()) {
        EXPECT_FALSE(table.events(venue, Presence::always).empty()) << venue;
    }
    const Names order_events = {"Broadcast_OrderAccepted",
                                "Broadcast_OrderRejected",
                                "Broadcast_OrderInfo",
                                "Broadcast_OrderGone",
                                "Broadcast_OrderMovingInitiated",
                                "Broadcast_AmendOrderSucceed",
                                "Broadcast_AmendOrderFailed",
                                "Broadcast_OrderMovingSucceed",
                                "Broadcast_OrderMovingFailed",
                                "Broadcast_OrderTrade",
                                "Broadcast_OrderCancellationRequestSent",
                                "Broadcast_OrderCancellationRequestAccepted",
                                "Broadcast_OrderCancellationRequestRejected",
                                "Broadcast_OrderCancelled"};
    // The names are those of the catalogue, where order_events_in finds the frames' topics.
    for (const auto& name : order_events) {
        bool found = false;
        for (const ipn::CatalogueEntry& entry : ipn::catalogue()) {
            found = found || (entry.direction == ipn::Direction::out &&
                              entry.name.substr(entry.name.rfind("::") + 2) == name);
        }
        EXPECT_TRUE(found) << name;
    }
    EXPECT_EQ(table.events(), order_events);
}

}  // namespace
}  // namespace tavro::test
