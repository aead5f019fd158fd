// A cancel or a move that the venue takes without a word while the trade channel stays up is
// concluded once the acknowledgement limit has passed, from the order as the venue's order
// queries show it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "order_check_fixture.hpp"
#include "support/order_life.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

using BybitUnansweredRequest = BybitOrderCheckTest;

TEST_F(BybitUnansweredRequest, ACancelIsConcludedAtTheLimitFromTheVenuesWord) {
    place_accepted({"C1"});
    harness.venue.take_unanswered("order.cancel", true);
    client->send(ipn_frame(events::CancelOrder::topic, joined_items({"C1", "", "X1"})));
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto orders = harness.venue.orders();
        return !orders.empty() && orders.front().order_status == "Cancelled";
    }));
    EXPECT_TRUE(concluded_at_the_limit(harness, *client,
                                       events::Broadcast_OrderCancellationRequestAccepted::topic,
                                       joined_items({"X1", "C1", *venue_id("C1")})));
    // The trade channel stayed up.
    EXPECT_FALSE(harness.venue.wait_for_auths(TRADE_PATH, 2, std::chrono::milliseconds(0)));
}

TEST_F(BybitUnansweredRequest, AMoveIsConcludedAtTheLimitFromTheVenuesWord) {
    place_accepted({"M1"});
    harness.venue.take_unanswered("order.amend", true);
    {
        // The best bid, where a buy is moved to.
        std::lock_guard lock(harness.adapter->orderbook_mutex);
        harness.adapter->orderbook.bids[2499] = Orderbook::line{2499, 5, 0};
        harness.adapter->orderbook.asks[2502] = Orderbook::line{2502, 5, 0};
    }
    harness.adapter->push_order(ExternalOrderID(*venue_id("M1")));
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto orders = harness.venue.orders();
        return !orders.empty() && orders.front().price == "2499";
    }));
    EXPECT_TRUE(concluded_at_the_limit(harness, *client,
                                       events::Broadcast_OrderMovingSucceed::topic,
                                       joined_items({"M1", "2500.50000000", "2499.00000000"})));
    EXPECT_FALSE(harness.venue.wait_for_auths(TRADE_PATH, 2, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tavro::test
