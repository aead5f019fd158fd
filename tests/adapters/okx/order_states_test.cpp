// One reading of the venue's order states: every state OKX documents for an order ("state" of its
// order objects) ends an order the same way whether the "orders" channel pushes it or an order
// query reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/okx/order_parse.hpp"
#include "adapters/okx/order_query_replies.hpp"
#include "ipn/events_adapters.hpp"
#include "order_fixtures.hpp"
#include "order_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::order_states_test {
namespace {

namespace events = ipn::adapters;

struct StateCase {
    const char* state;
    const char* cancel_source;
    std::optional<OrderStatus> status;
    // What the worker's next cycle leaves of an accepted order the venue shows in that state.
    OrderProcessingState processing_state;
    const char* note;
};

// The states of the venue's documentation (order channel, order details, order lists), and one it
// does not document.
const StateCase STATES[] = {
    {"live", "", OrderStatus::live, OrderProcessingState::active, ""},
    {"partially_filled", "", OrderStatus::live, OrderProcessingState::active, ""},
    {"filled", "", OrderStatus::filled, OrderProcessingState::finished, ""},
    {"canceled", "1", OrderStatus::cancelled, OrderProcessingState::finished,
     "Order canceled by user."},
    {"mmp_canceled", "39", OrderStatus::cancelled, OrderProcessingState::finished,
     "Your order was canceled because market maker protection (MMP) was triggered."},
    {"expired", "", std::nullopt, OrderProcessingState::active, ""},
};

std::string object_in_state(const StateCase& c, const std::string& client_id,
                            const std::string& venue_id) {
    const bool filled = std::string(c.state) == "filled";
    const bool partly = std::string(c.state) == "partially_filled";
    return order_object({{"clOrdId", client_id},
                         {"ordId", venue_id},
                         {"state", c.state},
                         {"cancelSource", c.cancel_source},
                         {"accFillSz", filled   ? "2"
                                       : partly ? "1"
                                                : "0"},
                         {"avgPx", filled || partly ? "2500.5" : ""}});
}

TEST(OrderStates, PushAndQueryEndAnOrderAlikeInEveryStateTheVenueDocuments) {
    OrderRoad road;
    for (const StateCase& c : STATES) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(order_status_of(c.state), c.status);

        // The order query reads the state into the venue's record of the order: an undocumented
        // one is left out.
        const OrderQueryReply reply =
            read_order_query_reply(reply_of("0", "[" + object_in_state(c, "Q", "602") + "]"));
        ASSERT_EQ(reply.orders.size(), c.status ? 1u : 0u);
        if (c.status) {
            EXPECT_EQ(reply.orders[0].record.status, *c.status);
            EXPECT_EQ(reply.orders[0].record.note, c.note);
        }

        // The push of the "orders" channel and the check's answer, each applied to an accepted
        // order, then reported by a cycle.
        const std::string pushed = std::string("P-") + c.state;
        const std::string asked = std::string("Q-") + c.state;
        auto by_push = road.add_order(pushed, OrderProcessingState::active, "701");
        auto by_query = road.add_order(asked, OrderProcessingState::active, "702");
        road.deliver(OrderRoad::Handler::orders_push,
                     R"({"arg":{"channel":"orders","instType":"ANY"},"data":[)" +
                         object_in_state(c, pushed, "701") + "]}");
        const bool live = c.status == OrderStatus::live;
        road.venue.reply("/api/v5/trade/orders-pending",
                         live ? "[" + object_in_state(c, asked, "702") + "]" : "[]");
        road.venue.reply("/api/v5/trade/orders-history",
                         live ? "[]" : "[" + object_in_state(c, asked, "702") + "]");
        road.adapter->reconcile_orders_after_login(
            adapters::Server::ReconciledConnection::order_requests);
        road.check_orders();
        const auto cancelled =
            road.broadcasts(events::Broadcast_OrderCancelled::topic, [&] { road.cycle(); });

        for (const auto& order : {by_push, by_query}) {
            SCOPED_TRACE(order->internal_order_id.value);
            std::lock_guard lock(road.adapter->orders_mutex);
            if (c.status) {
                EXPECT_EQ(order->status, *c.status);
                EXPECT_EQ(order->processing_state, c.processing_state);
                EXPECT_EQ(order->note, c.note);
            }
        }
        if (!c.status) {
            // The push of an undocumented state changes nothing of the order's state.
            EXPECT_EQ(by_push->status, OrderStatus::live);
            EXPECT_EQ(by_push->processing_state, OrderProcessingState::active);
        }
        // One cancellation each, of every order the venue ended without a fill.
        const std::size_t ends = c.status == OrderStatus::cancelled ? 2 : 0;
        EXPECT_EQ(cancelled.size(), ends);
        for (const auto& payload : cancelled) {
            EXPECT_NE(payload.find(c.note), std::string::npos) << payload;
        }
        std::lock_guard lock(road.adapter->orders_mutex);
        road.adapter->order_checks.clear();
    }
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::order_states_test
