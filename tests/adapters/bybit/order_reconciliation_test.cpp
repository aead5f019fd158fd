// The orders the adapter could not hear of: those ended at the venue while the private channel
// was down, and placements whose answer never came. The adapter asks the local Bybit venue's
// order queries and reports what the venue holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bybit_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

const std::string SELECTED_INSTRUMENT = "ETHUSDT:linear";
const std::string OPEN_ORDERS =
    "/v5/order/realtime?category=linear&limit=50&openOnly=0&symbol=ETHUSDT";
const std::string ENDED_ORDERS =
    "/v5/order/realtime?category=linear&limit=50&openOnly=1&symbol=ETHUSDT";
const std::string FILLS = "/v5/execution/list?category=linear&limit=100&symbol=ETHUSDT";

std::string joined_items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

bool order_query(const RestRequest& request) {
    return request.path.starts_with("/v5/order/") || request.path.starts_with("/v5/execution/");
}

class BybitOrderReconciliation : public ::testing::Test {
protected:
    BybitOrderReconciliation() : harness(R"("ticker": ")" + SELECTED_INSTRUMENT + R"(")") {
        harness.venue.enable_order_stream(true);
    }

    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        client = harness.ready_client();
    }

    void place(const std::string& id) {
        place_order(*harness.adapter, id, SELECTED_INSTRUMENT, {});
    }

    // The venue's id of the order it holds with that client id.
    std::optional<std::string> venue_id(const std::string& id) const {
        for (const auto& record : harness.venue.orders()) {
            if (record.order_link_id == id) return record.order_id;
        }
        return std::nullopt;
    }

    bool hears(std::uint16_t topic, const std::string& payload) {
        return test::hears(harness, *client, topic, payload);
    }

    // How many frames of `topic` the client has received that name the order `id`.
    std::size_t heard(std::uint16_t topic, const std::string& id) const {
        return client->count([&](const std::string& frame) {
            return has_topic(frame, topic) && frame.find(id) != std::string::npos;
        });
    }

    // The targets of the order queries the venue received after the first `skip` requests.
    std::vector<std::string> order_queries_since(std::size_t skip) const {
        std::vector<std::string> targets;
        const auto requests = harness.venue.requests();
        for (std::size_t index = skip; index < requests.size(); ++index) {
            if (!order_query(requests[index])) continue;
            EXPECT_TRUE(requests[index].accepted()) << requests[index].target();
            targets.push_back(requests[index].target());
        }
        return targets;
    }

    // Drops the connection of `path` and keeps it down until `restore`.
    void cut(const std::string& path) {
        harness.venue.refuse_connections(path, true);
        harness.venue.drop_connections(path);
        ASSERT_TRUE(harness.cycle_until([&] { return !harness.adapter->operative.get(); }));
    }
    // Lets the connection of `path` back and waits for its `logins`-th login in all.
    void restore(const std::string& path, std::size_t logins) {
        harness.venue.refuse_connections(path, false);
        // Past the longest pause between attempts to reopen it.
        harness.advance(adapters::Server::SOURCE_RECONNECT_TIMEOUT);
        ASSERT_TRUE(harness.cycle_until([&] {
            return harness.venue.wait_for_auths(path, logins, std::chrono::milliseconds(0));
        }));
    }

    BybitHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(BybitOrderReconciliation, OrdersEndedWhileThePrivateChannelWasDownAreHeardAfterItsLogin) {
    place("A1");
    place("A2");
    ASSERT_TRUE(hears(events::Broadcast_OrderAccepted::topic, joined_items({"A1"})));
    ASSERT_TRUE(hears(events::Broadcast_OrderAccepted::topic, joined_items({"A2"})));

    cut(PRIVATE_PATH);
    ASSERT_TRUE(harness.venue.cancel_order_at_venue("A1"));
    ASSERT_TRUE(harness.venue.fill_order_at_venue("A2"));
    harness.cycle(3);
    EXPECT_EQ(heard(events::Broadcast_OrderCancelled::topic, "A1"), 0u);
    const std::size_t before = harness.venue.requests().size();

    restore(PRIVATE_PATH, 2);
    const auto login_time = harness.now();
    EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, joined_items({"A1"})));
    EXPECT_TRUE(hears(events::Broadcast_OrderTrade::topic, R"("internal_order_id":"A2")"));
    ASSERT_TRUE(harness.cycle_until([&] {
        std::lock_guard lock(harness.adapter->orders_mutex);
        return harness.adapter->get_order(InternalOrderID("A2"), false)->status ==
               OrderStatus::filled;
    }));
    // Heard at once: no time passed since the login.
    EXPECT_EQ(harness.now(), login_time);
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        const auto filled = harness.adapter->get_order(InternalOrderID("A2"), false);
        EXPECT_EQ(filled->filled_quantity.value, 2);
        EXPECT_EQ(filled->average_price.value, 2500.5);
        EXPECT_NEAR(filled->fee.value, 2 * 2500.5 * 0.0002, 1e-12);
        const auto cancelled = harness.adapter->get_order(InternalOrderID("A1"), false);
        EXPECT_EQ(cancelled->cancellation_reason, OrderCancellationReason::user_request);
    }
    EXPECT_TRUE(hears(events::Broadcast_OrderInfo::topic, R"(["A2",")" + *venue_id("A2") + "\""));

    harness.cycle(5);
    EXPECT_EQ(heard(events::Broadcast_OrderTrade::topic, R"("internal_order_id":"A2")"), 1u);
    EXPECT_EQ(heard(events::Broadcast_OrderCancelled::topic, joined_items({"A1"})), 1u);
    // One list of each kind answers both orders, whatever their number.
    EXPECT_EQ(order_queries_since(before),
              (std::vector<std::string>{OPEN_ORDERS, ENDED_ORDERS, FILLS}));
}

TEST_F(BybitOrderReconciliation, APlacementWhoseAnswerWasLostIsAcceptedAtTheNextLogin) {
    harness.venue.take_orders_unanswered(true);
    place("U1");
    ASSERT_TRUE(harness.cycle_until([&] { return venue_id("U1").has_value(); }));
    harness.venue.take_orders_unanswered(false);
    const std::size_t before = harness.venue.requests().size();

    cut(TRADE_PATH);
    restore(TRADE_PATH, 2);
    EXPECT_TRUE(
        hears(events::Broadcast_OrderAccepted::topic, joined_items({"U1", *venue_id("U1")})));
    EXPECT_EQ(order_queries_since(before), std::vector<std::string>{OPEN_ORDERS});

    // Past the acknowledgement limit and the checks' patience: never rejected.
    harness.advance(std::chrono::seconds(121));
    harness.cycle(5);
    EXPECT_EQ(heard(events::Broadcast_OrderRejected::topic, "U1"), 0u);
    EXPECT_EQ(heard(events::Broadcast_OrderAccepted::topic, "U1"), 1u);
}

// At the acknowledgement limit both are asked about: the venue holds the one it took unanswered
// and does not know the one it never received, which is rejected after the venue has said so
// three times, two seconds apart.
TEST_F(BybitOrderReconciliation, AtTheAcknowledgementLimitTheVenueIsAskedBeforeARejection) {
    harness.venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
        if (frame.text.find(R"("reqId":"N1")") != std::string::npos) return "";
        return std::nullopt;
    });
    harness.venue.take_orders_unanswered(true);
    place("U1");
    place("N1");
    ASSERT_TRUE(harness.cycle_until([&] {
        return venue_id("U1").has_value() &&
               harness.venue.wait_for_frame(
                   TRADE_PATH,
                   [](const std::string& text) {
                       return text.find(R"("reqId":"N1")") != std::string::npos;
                   },
                   std::chrono::milliseconds(0));
    }));
    EXPECT_FALSE(venue_id("N1"));
    const std::size_t before = harness.venue.requests().size();

    harness.advance(std::chrono::seconds(60));
    EXPECT_TRUE(
        hears(events::Broadcast_OrderAccepted::topic, joined_items({"U1", *venue_id("U1")})));
    const std::string by_client_id =
        "/v5/order/realtime?category=linear&orderLinkId=N1&symbol=ETHUSDT";
    const std::string in_history =
        "/v5/order/history?category=linear&orderLinkId=N1&symbol=ETHUSDT";
    EXPECT_EQ(order_queries_since(before),
              (std::vector<std::string>{OPEN_ORDERS, ENDED_ORDERS, by_client_id, in_history}));
    EXPECT_EQ(heard(events::Broadcast_OrderRejected::topic, "N1"), 0u);

    for (int answer = 2; answer <= 3; ++answer) {
        harness.advance(std::chrono::seconds(2));
        ASSERT_TRUE(harness.cycle_until([&] {
            std::size_t asked = 0;
            for (const auto& target : order_queries_since(before)) asked += target == in_history;
            return asked == static_cast<std::size_t>(answer);
        }));
    }
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      joined_items({"N1", "2", adapters::Server::NO_ACKNOWLEDGEMENT})));
    EXPECT_EQ(heard(events::Broadcast_OrderRejected::topic, "U1"), 0u);
}

// While the venue's order queries fail, an unanswered order is rejected once the checks' patience
// is spent; the venue's push that shows it later takes it back with its true state.
TEST_F(BybitOrderReconciliation, AnOrderRejectedForWantOfAnAnswerIsTakenBackByThePushShowingIt) {
    harness.venue.reply_error("/v5/order/realtime", 10016, "Internal server error");
    harness.venue.take_orders_unanswered(true);
    place("U1");
    ASSERT_TRUE(harness.cycle_until([&] { return venue_id("U1").has_value(); }));
    harness.venue.take_orders_unanswered(false);

    harness.advance(std::chrono::seconds(60));
    ASSERT_TRUE(
        harness.cycle_until([&] { return harness.requests_of_path("/v5/order/realtime") > 0; }));
    harness.advance(std::chrono::seconds(61));
    ASSERT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      joined_items({"U1", "2", adapters::Server::NO_ACKNOWLEDGEMENT})));

    ASSERT_TRUE(harness.venue.fill_order_at_venue("U1"));
    EXPECT_TRUE(
        hears(events::Broadcast_OrderAccepted::topic, joined_items({"U1", *venue_id("U1")})));
    ASSERT_TRUE(harness.cycle_until([&] {
        std::lock_guard lock(harness.adapter->orders_mutex);
        return harness.adapter->get_order(InternalOrderID("U1"), false)->status ==
               OrderStatus::filled;
    }));
}

}  // namespace
}  // namespace tavro::test
