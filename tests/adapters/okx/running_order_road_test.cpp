// The order road of an adapter that runs as the product does: its worker's pause lasts hours and
// its clock stands still, so an order, its answers and its moves go only as fast as the order work
// wakes the worker; and the check of the orders after a login, whose queries the venue answers
// late, never holds them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "running_road_fixture.hpp"
#include "support/okx_venue.hpp"
#include "support/order_life.hpp"

namespace tavro::adapters::okx::order_testing::running_order_road_test {
namespace {

namespace events = ipn::adapters;

class RunningOrderRoad : public RunningRoad {};

TEST_F(RunningOrderRoad, APlacementAndACancellationReachTheVenueAndTheirAnswersTheRobotAtOnce) {
    place("A1");
    const auto accepted = wait_for_broadcast(events::Broadcast_OrderAccepted::topic, "A1");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(*accepted, ipn::join_items({"A1", "600000000000000001"}));
    EXPECT_EQ(requests("order", "A1"), 1u);

    client->send(test::ipn_frame(events::CancelOrder::topic, ipn::join_items({"A1", "", "C1"})));
    const auto cancelled = wait_for_broadcast(events::Broadcast_OrderCancelled::topic, "A1");
    ASSERT_TRUE(cancelled);
    EXPECT_NE(cancelled->find("Order canceled by user."), std::string::npos) << *cancelled;

    // The answer alone, without the pushes that follow it, is order work too.
    harness.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
        const auto request = nlohmann::json::parse(frame.text, nullptr, false);
        if (!request.is_object() || request.value("op", "") != "order") return std::nullopt;
        return nlohmann::json{
            {"id", request["id"]},
            {"op", "order"},
            {"code", "0"},
            {"msg", ""},
            {"data",
             {{{"clOrdId", "A2"}, {"ordId", "702"}, {"tag", ""}, {"sCode", "0"}, {"sMsg", ""}}}}}
            .dump();
    });
    place("A2");
    EXPECT_EQ(wait_for_broadcast(events::Broadcast_OrderAccepted::topic, "A2"),
              ipn::join_items({"A2", "702"}));
}

// A robot pulling its quotes writes each PlaceOrder and its CancelOrder back to back: whatever the
// worker has done with the order when the cancellation comes (nothing yet, or sent it and not
// heard back), the cancellation never reaches the venue before it, and no order stays live there.
TEST_F(RunningOrderRoad, APlacementAndItsCancellationBackToBackEndTheOrderEveryTime) {
    EXPECT_TRUE(test::placed_and_cancelled_back_to_back(*client, INSTRUMENT, 2500.5, 20));
    EXPECT_TRUE(harness.venue.live_orders().empty());
}

// A second PlaceOrder naming the internal id of a live order is the robot's mistake: it is refused
// at the door, nothing of it reaches the venue, and the live order's fill still reaches the robot.
TEST_F(RunningOrderRoad, ARepeatedInternalIdIsRefusedAndTheOrderHoldingItIsUntouched) {
    place("A1");
    ASSERT_TRUE(wait_for_broadcast(events::Broadcast_OrderAccepted::topic, "A1"));

    place("A1", 2400);
    EXPECT_EQ(wait_for_broadcast(events::Broadcast_OrderRejected::topic, "A1"),
              ipn::join_items({"A1", "1", "Internal order id <A1> is in use by another order"}));
    harness.venue.fill_at_venue("A1");
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        if (!test::has_topic(frame, events::Broadcast_OrderInfo::topic)) return false;
        const auto slots = nlohmann::json::parse(test::payload_of(frame));
        return slots[0] == "A1" && slots[8] == static_cast<int>(OrderStatus::filled);
    }));
    EXPECT_EQ(requests("order", "A1"), 1u);
    EXPECT_EQ(client->count([](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_OrderRejected::topic);
    }),
              1u);
}

// Each order has its own pace: the placements of other orders wake the worker many times, and
// their first moves go out at once, while the order moved a moment ago waits for 100 ms of the
// clock.
TEST_F(RunningOrderRoad, MovingKeepsItsPaceHoweverOftenOrderWorkWakesTheWorker) {
    const auto set_best_bid = [&](double price) {
        std::lock_guard lock(adapter.orderbook_mutex);
        adapter.orderbook.bids.clear();
        adapter.orderbook.asks.clear();
        adapter.orderbook.bids[price] = Orderbook::line{price, 5, 0};
        adapter.orderbook.asks[price + 1] = Orderbook::line{price + 1, 5, 0};
    };
    set_best_bid(2501);
    adapter.moving_enabled.set(true);
    place("A1");
    ASSERT_TRUE(wait_for_broadcast(events::Broadcast_OrderMovingSucceed::topic, "A1"));
    EXPECT_EQ(requests("amend-order", "A1"), 1u);

    set_best_bid(2502);
    for (const std::string id : {"B1", "B2", "B3", "B4", "B5"}) {
        place(id);
        ASSERT_TRUE(wait_for_broadcast(events::Broadcast_OrderMovingSucceed::topic, id)) << id;
    }
    EXPECT_EQ(requests("amend-order", "A1"), 1u);

    harness.advance(std::chrono::milliseconds(100));
    adapter.wake_worker();
    EXPECT_TRUE(test::eventually([&] { return requests("amend-order", "A1") == 2; }));
}

// The venue's order queries hang from the new login on: the check that the login has due runs on
// a thread of its own, while the placement goes out and its acceptance comes back.
TEST_F(RunningOrderRoad, APlacementAfterALoginIsAcceptedWhileTheCheckOfTheOrdersIsInFlight) {
    place("A1");
    ASSERT_TRUE(wait_for_broadcast(events::Broadcast_OrderAccepted::topic, "A1"));
    for (const std::string path :
         {"/api/v5/trade/orders-pending", "/api/v5/trade/orders-history", "/api/v5/trade/order"}) {
        harness.venue.set_reply(path, test::OkxRestReply::hanging());
    }
    harness.venue.drop_connections("/ws/v5/private");
    ASSERT_TRUE(wake_until([&] {
        return harness.venue.wait_for_logins(2, std::chrono::milliseconds(0)) &&
               adapter.order_check_in_flight() && adapter.operative.get();
    }));
    ASSERT_TRUE(harness.venue.wait_for_request("/api/v5/trade/orders-pending"));

    place("A2");
    const auto accepted = wait_for_broadcast(events::Broadcast_OrderAccepted::topic, "A2");
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(adapter.order_check_in_flight());
    EXPECT_TRUE(adapter.operative.get());
    EXPECT_EQ(client->count([](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_OrderRejected::topic);
    }),
              0u);
    // The round's later requests fail at once, so the adapter's end waits for none of them.
    for (const std::string path :
         {"/api/v5/trade/orders-pending", "/api/v5/trade/orders-history", "/api/v5/trade/order"}) {
        harness.venue.set_reply(path, test::OkxRestReply::dropped());
    }
    harness.venue.release_hanging_requests();
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::running_order_road_test
