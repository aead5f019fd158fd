// The orders the adapter could not hear of: those ended at the venue while the private channel
// was down, and placements whose answer never came. The adapter asks the local Bybit venue's
// order queries and reports what the venue holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "order_check_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

using BybitOrderReconciliation = BybitOrderCheckTest;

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

// After a private reconnect the adapter turns operative only once the venue has acknowledged the
// subscription that carries the order records: an order placed at that moment and filled by the
// venue at once is heard filled.
TEST_F(BybitOrderReconciliation, AnOrderPlacedAtTheRiseToOperativeHasItsFillHeard) {
    cut(PRIVATE_PATH);
    harness.venue.hold_subscription_answers(PRIVATE_PATH, true);
    allow_reopening(PRIVATE_PATH);
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue.wait_for_subscription(PRIVATE_PATH, "order",
                                                   std::chrono::milliseconds(0));
    }));
    harness.cycle(20);
    EXPECT_FALSE(harness.adapter->private_ready);
    EXPECT_FALSE(harness.adapter->operative.get());

    // Any buy at 2500.5 now trades at once.
    harness.venue.move_book("linear", "ETHUSDT", {{"2500", "1000"}}, {});
    harness.venue.hold_subscription_answers(PRIVATE_PATH, false);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    place("F1");
    EXPECT_TRUE(harness.cycle_until([&] {
        return heard_order_status(*client, "F1", OrderStatus::filled,
                                  std::chrono::milliseconds(10));
    }));
    EXPECT_EQ(status_of("F1"), OrderStatus::filled);
}

TEST_F(BybitOrderReconciliation, APlacementWhoseAnswerWasLostIsAcceptedAtTheNextLogin) {
    harness.venue.take_unanswered("order.create", true);
    place("U1");
    ASSERT_TRUE(harness.cycle_until([&] { return venue_id("U1").has_value(); }));
    harness.venue.take_unanswered("order.create", false);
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
    harness.venue.take_unanswered("order.create", true);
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
    place_rejected_unanswered("U1");
    ASSERT_TRUE(harness.venue.fill_order_at_venue("U1"));
    EXPECT_TRUE(
        hears(events::Broadcast_OrderAccepted::topic, joined_items({"U1", *venue_id("U1")})));
    ASSERT_TRUE(harness.cycle_until([&] {
        std::lock_guard lock(harness.adapter->orders_mutex);
        return harness.adapter->get_order(InternalOrderID("U1"), false)->status ==
               OrderStatus::filled;
    }));
}

// Rejected for want of an answer while the venue's order queries failed, then filled while the
// private channel was down: the check after the login takes it back, and the robot hears it
// accepted before it hears its fill.
TEST_F(BybitOrderReconciliation, AnOrderTakenBackIsHeardAcceptedBeforeItsFill) {
    place_rejected_unanswered("U1");

    cut(PRIVATE_PATH);
    ASSERT_TRUE(harness.venue.fill_order_at_venue("U1"));
    order_queries_fail = false;
    restore(PRIVATE_PATH, 2);
    const std::string fill = R"("internal_order_id":"U1")";
    ASSERT_TRUE(hears(events::Broadcast_OrderTrade::topic, fill));
    const auto accepted =
        position_of(events::Broadcast_OrderAccepted::topic, joined_items({"U1", *venue_id("U1")}));
    ASSERT_TRUE(accepted.has_value());
    EXPECT_LT(*accepted, *position_of(events::Broadcast_OrderTrade::topic, fill));
    ASSERT_TRUE(harness.cycle_until([&] { return status_of("U1") == OrderStatus::filled; }));
}

// Moves sent while the private channel was down: the venue took the first and never received
// the second, and the records that would have answered them went nowhere. After the login the
// venue's price of each order concludes its move.
TEST_F(BybitOrderReconciliation, AMoveWhoseAnswerWasLostIsConcludedByTheVenuesPriceAfterTheLogin) {
    place_accepted({"M1", "M2"});
    harness.venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
        const bool lost = frame.text.find(R"("op":"order.amend")") != std::string::npos &&
                          frame.text.find(R"("orderLinkId":"M2")") != std::string::npos;
        return lost ? std::optional<std::string>("") : std::nullopt;
    });
    cut(PRIVATE_PATH);
    const auto move = [&](const std::string& id, double target, std::uint64_t request_uid) {
        std::shared_ptr<Order> order;
        {
            std::lock_guard lock(harness.adapter->orders_mutex);
            order = harness.adapter->get_order(InternalOrderID(id), false);
        }
        auto request = std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
            uid(request_uid), order, order->price, adapters::Server::AssetAmount(target)});
        harness.adapter->report_order_moving_initiated(request);
        harness.adapter->move_order_proc(id, request->to_price, request->uid.text);
    };
    move("M1", 2499, 5000);
    move("M2", 2498, 5001);
    ASSERT_TRUE(harness.cycle_until([&] {
        for (const auto& record : harness.venue.orders()) {
            if (record.order_link_id == "M1") return record.price == "2499";
        }
        return false;
    }));
    ASSERT_TRUE(harness.venue.wait_for_frame(TRADE_PATH, [](const std::string& text) {
        return text.find(R"("orderLinkId":"M2")") != std::string::npos;
    }));
    EXPECT_EQ(heard(events::Broadcast_OrderMovingSucceed::topic, "M1"), 0u);

    restore(PRIVATE_PATH, 2);
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingSucceed::topic, joined_items({"M1"})));
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingFailed::topic,
                      "Exchange holds the order at 2500.50000000: the move's answer was lost"));
    EXPECT_EQ(heard(events::Broadcast_OrderMovingFailed::topic, "M2"), 1u);
    EXPECT_EQ(heard(events::Broadcast_OrderMovingSucceed::topic, "M2"), 0u);
    EXPECT_FALSE(harness.adapter->get_moving_request(uid(5000)));
    EXPECT_FALSE(harness.adapter->get_moving_request(uid(5001)));
}

// The same lost move concluded by the venue's push after the login, while the check waits for
// its answers.
TEST_F(BybitOrderReconciliation, APushAfterTheLoginConcludesAMoveWhoseAnswerWasLost) {
    place_accepted({"M1"});
    harness.venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
        if (frame.text.find(R"("op":"order.amend")") != std::string::npos) return "";
        return std::nullopt;
    });
    cut(PRIVATE_PATH);
    std::shared_ptr<Order> order;
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        order = harness.adapter->get_order(InternalOrderID("M1"), false);
    }
    auto request = std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
        uid(5002), order, order->price, adapters::Server::AssetAmount(2499)});
    harness.adapter->report_order_moving_initiated(request);
    harness.adapter->move_order_proc("M1", request->to_price, request->uid.text);
    harness.venue.set_reply("/v5/order/realtime", RestReply::hanging());
    restore(PRIVATE_PATH, 2);

    BybitOrderRecord record;
    record.order_id = *venue_id("M1");
    record.order_link_id = "M1";
    record.price = "2500.5";
    record.qty = "2";
    ASSERT_TRUE(harness.venue.wait_for_subscription(PRIVATE_PATH, "order"));
    ASSERT_EQ(harness.venue.push_order_records({record}), 1u);
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingFailed::topic,
                      "Exchange holds the order at 2500.50000000: the move's answer was lost"));
    EXPECT_FALSE(harness.adapter->get_moving_request(uid(5002)));
    EXPECT_EQ(state_of("M1"), OrderProcessingState::active);
    // Released once it came: the check's request, which the adapter's end waits for.
    ASSERT_TRUE(
        harness.cycle_until([&] { return harness.requests_of_path("/v5/order/realtime") > 0; }));
    harness.venue.release_hanging_requests();
}

// A cancellation whose answer went with the trade connection.
struct LostCancellation {
    std::string name;
    // Loses the answer to the order's "order.cancel".
    std::function<void(BybitVenue&)> lose;
    // The venue's status of the order once it has the request, empty when it never receives it.
    std::string venue_status;
    std::uint16_t answer_topic;
    std::string answer;
};

void PrintTo(const LostCancellation& value, std::ostream* os) { *os << value.name; }

class BybitLostCancellation : public BybitOrderCheckTest,
                              public ::testing::WithParamInterface<LostCancellation> {};

// The robot hears one answer to its CancelOrder after the next trade login, from what the venue
// holds of the order then.
TEST_P(BybitLostCancellation, IsAnsweredOnceFromTheOrderAfterTheTradeLogin) {
    const LostCancellation& test = GetParam();
    place_accepted({"C1"});
    test.lose(harness.venue);
    client->send(ipn_frame(events::CancelOrder::topic, joined_items({"C1", "", "X1"})));
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue
            .wait_for_frame(
                TRADE_PATH,
                [](const std::string& text) {
                    return text.find(R"("op":"order.cancel")") != std::string::npos;
                },
                std::chrono::milliseconds(0))
            .has_value();
    }));
    ASSERT_TRUE(eventually([&] { return cancellation_handed_over(*harness.adapter, "X1"); }));
    if (!test.venue_status.empty()) {
        ASSERT_TRUE(harness.cycle_until([&] {
            const auto orders = harness.venue.orders();
            return !orders.empty() && orders.front().order_status == test.venue_status;
        }));
    }
    const auto answers = [&] {
        return heard(events::Broadcast_OrderCancellationRequestAccepted::topic, "X1") +
               heard(events::Broadcast_OrderCancellationRequestRejected::topic, "X1");
    };

    cut(TRADE_PATH);
    harness.cycle(3);
    EXPECT_EQ(answers(), 0u);
    restore(TRADE_PATH, 2);
    EXPECT_TRUE(hears(test.answer_topic, test.answer));
    harness.cycle(5);
    EXPECT_EQ(answers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BybitLostCancellation,
    ::testing::Values(
        LostCancellation{"TheVenueCancelledTheOrder",
                         [](BybitVenue& venue) { venue.take_unanswered("order.cancel", true); },
                         "Cancelled", events::Broadcast_OrderCancellationRequestAccepted::topic,
                         joined_items({"X1", "C1"})},
        LostCancellation{
            "TheVenueNeverReceivedTheRequest",
            [](BybitVenue& venue) {
                venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
                    if (frame.text.find(R"("op":"order.cancel")") != std::string::npos) {
                        return "";
                    }
                    return std::nullopt;
                });
            },
            "", events::Broadcast_OrderCancellationRequestRejected::topic,
            joined_items({"X1", adapters::Server::CANCELLATION_LOST_LIVE})}),
    [](const auto& info) { return info.param.name; });

// The venue ends accepted orders as "Deactivated" or "Rejected": the push and the check after a
// login both report a cancellation, never a rejection of an order the robot holds accepted.
TEST_F(BybitOrderReconciliation, AnAcceptedOrderTheVenueDeactivatesOrRejectsIsCancelledEitherWay) {
    place_accepted({"P1", "P2", "Q1", "Q2"});
    const auto record_of = [&](const std::string& id, const std::string& status) {
        BybitOrderRecord record;
        record.order_id = *venue_id(id);
        record.order_link_id = id;
        record.price = "2500.5";
        record.qty = "2";
        record.order_status = status;
        record.reject_reason = status == "Rejected" ? "EC_ReduceOnlyWillIncreasePosition" : "";
        return record;
    };
    ASSERT_EQ(harness.venue.push_order_records(
                  {record_of("P1", "Deactivated"), record_of("P2", "Rejected")}),
              1u);
    // Heard before the cut, which could otherwise drop the pushes on their way.
    for (const char* id : {"P1", "P2"}) {
        EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, joined_items({id}))) << id;
    }

    cut(PRIVATE_PATH);
    nlohmann::ordered_json listed = {{"category", "linear"},
                                     {"list",
                                      {bybit_order_record(record_of("Q1", "Deactivated")),
                                       bybit_order_record(record_of("Q2", "Rejected"))}},
                                     {"nextPageCursor", ""}};
    harness.venue.reply("/v5/order/realtime", listed.dump());
    restore(PRIVATE_PATH, 2);

    for (const char* id : {"Q1", "Q2"}) {
        EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, joined_items({id}))) << id;
    }
    EXPECT_TRUE(
        hears(events::Broadcast_OrderCancelled::topic, "EC_ReduceOnlyWillIncreasePosition"));
    harness.cycle(3);
    for (const char* id : {"P1", "P2", "Q1", "Q2"}) {
        EXPECT_EQ(heard(events::Broadcast_OrderRejected::topic, id), 0u) << id;
        EXPECT_EQ(heard(events::Broadcast_OrderCancelled::topic, joined_items({id})), 1u) << id;
    }
}

}  // namespace
}  // namespace tavro::test
