// The order road of a running Bybit adapter whose worker pauses for an hour between cycles while
// the clock stands still: only order work can end a pause, so whatever reaches the venue or the
// robot came without waiting for a cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "bybit_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

class BybitOrderWakes : public ::testing::Test {
protected:
    BybitOrderWakes() : harness(R"("ticker": "ETHUSDT:linear", "moving_enabled": true)") {
        harness.venue.enable_order_stream(true);
        harness.adapter->cycle_pause = std::chrono::hours(1);
    }

    void SetUp() override {
        harness.adapter->run();
        // The start-up is no order work: the test ends its pauses until the adapter is operative.
        ASSERT_TRUE(eventually([&] {
            harness.adapter->wake_worker();
            return harness.adapter->operative.get();
        }));
        // The last of those wakes is spent before the test goes on.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(harness.adapter->worker_wake_mutex);
            return !harness.adapter->worker_woken;
        }));
        client = harness.ready_client();
    }

    void TearDown() override {
        // Stop wakes the worker once, while the shutdown step waits over several cycles for the
        // channels to end: each of those pauses needs a wake too.
        auto stopped = std::async(std::launch::async, [&] { harness.adapter->stop(); });
        while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
            harness.adapter->wake_worker();
        }
    }

    void place(const std::string& id, double price) {
        client->send(limit_order_frame(id, "ETHUSDT:linear", OrderSide::buy, 2, price));
    }

    // The amend requests of the order `id` the venue received.
    std::size_t amends_of(const std::string& id) const {
        std::size_t found = 0;
        for (const auto& frame : harness.venue.frames(TRADE_PATH)) {
            found += frame.text.find(R"("op":"order.amend")") != std::string::npos &&
                     frame.text.find(R"("orderLinkId":")" + id + "\"") != std::string::npos;
        }
        return found;
    }

    // The venue's book and the adapter's stand at `ask` over `bid`.
    bool show_book(const std::string& ask, const std::string& bid) {
        harness.venue.move_book("linear", "ETHUSDT", {{ask, "5"}}, {{bid, "5"}});
        BybitBookFrame frame;
        frame.asks = {{ask, "5"}};
        frame.bids = {{bid, "5"}};
        harness.venue.push_orderbook(frame);
        return eventually([&] {
            std::lock_guard lock(harness.adapter->orderbook_mutex);
            return harness.adapter->orderbook.best_bid() == std::stod(bid);
        });
    }

    BybitHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(BybitOrderWakes, APlacementAndACancellationReachTheRobotWithoutWaitingForACycle) {
    place("W1", 2500.5);
    ASSERT_TRUE(heard_order(*client, events::Broadcast_OrderAccepted::topic, "W1", WAIT));
    ASSERT_EQ(harness.venue.orders().size(), 1u);
    EXPECT_EQ(harness.venue.orders()[0].order_link_id, "W1");

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"W1", "", "C1"})));
    EXPECT_TRUE(heard_order(*client, events::Broadcast_OrderCancelled::topic, "W1", WAIT));
    EXPECT_EQ(harness.venue.orders()[0].order_status, "Cancelled");
}

// A robot pulling its quotes writes each PlaceOrder and its CancelOrder back to back: whatever the
// worker has done with the order when the cancellation comes (nothing yet, or sent it and not
// heard back), the cancellation never reaches the venue before it, and no order stays live there.
TEST_F(BybitOrderWakes, APlacementAndItsCancellationBackToBackEndTheOrderEveryTime) {
    EXPECT_TRUE(placed_and_cancelled_back_to_back(*client, "ETHUSDT:linear", 2500.5, 20));
    for (const auto& order : harness.venue.orders()) {
        EXPECT_EQ(order.order_status, "Cancelled") << order.order_link_id;
    }
}

// Wakes come one after another while the book moves away from a moved order: the order is moved
// again only once the clock has gone 100 ms on.
TEST_F(BybitOrderWakes, ManyWakesMoveAnOrderAtMostOncePerHundredMilliseconds) {
    ASSERT_TRUE(show_book("2510", "2501"));
    place("W1", 2500.5);
    ASSERT_TRUE(heard_order(*client, events::Broadcast_OrderMovingSucceed::topic, "W1", WAIT));
    ASSERT_EQ(amends_of("W1"), 1u);

    ASSERT_TRUE(show_book("2510", "2502"));
    for (int wake = 0; wake < 50; ++wake) harness.adapter->wake_worker();
    // The cycle that accepts another order steps the first one too.
    place("W2", 2400);
    ASSERT_TRUE(heard_order(*client, events::Broadcast_OrderAccepted::topic, "W2", WAIT));
    EXPECT_EQ(amends_of("W1"), 1u);

    harness.advance(std::chrono::milliseconds(100));
    harness.adapter->wake_worker();
    EXPECT_TRUE(eventually([&] { return amends_of("W1") == 2; }));
}

}  // namespace
}  // namespace tavro::test
