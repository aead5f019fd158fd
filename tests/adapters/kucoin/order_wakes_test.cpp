// The order road of a KuCoin adapter whose worker runs on its own thread and pauses for an hour
// between cycles, its clock standing still: only order work wakes it. A placement reaches the
// venue and the robot hears its acceptance and its cancellation; many wakes move an order no
// more often than its pace allows.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_life.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

const std::string XBT_LINEAR = "XBTUSDTM:linear";

class KuCoinWokenWorker : public ::testing::Test {
protected:
    // The pause is set before the worker runs, which reads it unguarded; the test wakes the
    // worker through its start.
    void SetUp() override {
        adapter.cycle_pause = std::chrono::hours(1);
        adapter.run();
        ASSERT_TRUE(eventually([&] {
            adapter.wake_worker();
            return adapter.operative.get();
        }));
        ASSERT_TRUE(harness.venue.wait_for_subscriptions(PRIVATE_PATH, 4));
        ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
        client = harness.ready_client();
    }

    // The shutdown's cycles are never further apart than the usual pause.
    void TearDown() override { adapter.stop(); }

    // The amendments of the order `id` the venue received.
    std::size_t amendments_of(const std::string& id) {
        std::size_t found = 0;
        for (const auto& text : harness.venue.trading_requests("uta.amend")) {
            found += nlohmann::json::parse(text).at("args").value("clientOid", "") == id;
        }
        return found;
    }

    // The book the adapter follows, its best bid at `bid`.
    bool show_bid(double bid) {
        harness.venue.push_book("XBTUSDTM", {{"2600", "5"}}, {{decimal_text(bid), "5"}});
        return eventually([&] {
            std::lock_guard lock(adapter.orderbook_mutex);
            return adapter.orderbook.best_bid() == bid;
        });
    }

    KuCoinHarness harness;
    adapters::KuCoinServer& adapter = *harness.adapter;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(KuCoinWokenWorker, APlacementAndItsCancellationReachTheRobotWithoutACycle) {
    client->send(limit_order_frame("W1", XBT_LINEAR, OrderSide::buy, 1, 2500.5));
    EXPECT_TRUE(heard_order(*client, events::Broadcast_OrderAccepted::topic, "W1", WAIT));
    ASSERT_EQ(harness.venue.orders().size(), 1u);

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"W1", "", "C1"})));
    EXPECT_TRUE(heard_order(*client, events::Broadcast_OrderCancelled::topic, "W1", WAIT));
    EXPECT_EQ(harness.venue.orders().at(0).cancel_reason, "USER");
}

// A robot pulling its quotes writes each PlaceOrder and its CancelOrder back to back: whatever the
// worker has done with the order when the cancellation comes (nothing yet, or sent it and not
// heard back), the cancellation never reaches the venue before it, and no order stays live there.
TEST_F(KuCoinWokenWorker, APlacementAndItsCancellationBackToBackEndTheOrderEveryTime) {
    EXPECT_TRUE(placed_and_cancelled_back_to_back(*client, XBT_LINEAR, 2500.5, 20));
    for (const auto& order : harness.venue.orders()) {
        EXPECT_EQ(order.status, 5) << order.client_oid;
        EXPECT_EQ(order.cancel_reason, "USER") << order.client_oid;
    }
}

TEST_F(KuCoinWokenWorker, ManyWakesMoveAnOrderAtMostOncePerHundredMilliseconds) {
    ASSERT_TRUE(set_moving_enabled(*client, "1"));
    client->send(limit_order_frame("W1", XBT_LINEAR, OrderSide::buy, 1, 2500.5));
    ASSERT_TRUE(heard_order(*client, events::Broadcast_OrderAccepted::topic, "W1", WAIT));
    ASSERT_TRUE(show_bid(2510));
    adapter.wake_worker();
    ASSERT_TRUE(eventually([&] { return amendments_of("W1") == 1; }));

    for (double bid : {2511.0, 2512.0, 2513.0}) {
        ASSERT_TRUE(show_bid(bid));
        for (int wake = 0; wake < 5; ++wake) adapter.wake_worker();
    }
    // The cycle that sends this order steps the one before it first.
    client->send(limit_order_frame("W2", XBT_LINEAR, OrderSide::buy, 1, 2400.5));
    ASSERT_TRUE(eventually([&] { return harness.venue.orders().size() == 2; }));
    EXPECT_EQ(amendments_of("W1"), 1u);

    harness.advance(std::chrono::milliseconds(100));
    adapter.wake_worker();
    EXPECT_TRUE(eventually([&] { return amendments_of("W1") == 2; }));
}

}  // namespace
}  // namespace tavro::test
