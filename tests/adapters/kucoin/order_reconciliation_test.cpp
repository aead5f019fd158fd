// The orders the adapter holds, brought back in line with the local KuCoin venue after a gap in
// its connections: ends the order stream missed, and placements whose answer was lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "adapters/server.hpp"
#include "reconciliation_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using adapters::KuCoinServer;

const std::string NO_ACKNOWLEDGEMENT = adapters::Server::NO_ACKNOWLEDGEMENT;

// Cancelled, filled and partly filled at the venue while the private connection was down: the
// robot hears both ends right after the new login, and the live order's fill is brought up to
// date, from the two lists of the orders' symbol.
TEST_F(KuCoinOrderReconciliation, OrdersChangedDuringAPrivateGapAfterTheNextLogin) {
    for (const char* id : {"G1", "G2", "G3"}) {
        place_resting(id);
        ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, id)) << id;
    }
    const std::size_t open_lists = harness.requests_of_path(KuCoinVenue::OPEN_ORDERS);
    const std::size_t histories = harness.requests_of_path(KuCoinVenue::ORDER_HISTORY);

    gap(PRIVATE_PATH, [&] {
        // No connection hears of these.
        ASSERT_TRUE(harness.venue.cancel_order("G1", "USER"));
        ASSERT_TRUE(harness.venue.fill_order("G2"));
        ASSERT_TRUE(harness.venue.fill_order("G3", "1"));
        harness.cycle(3);
        EXPECT_EQ(order("G1")->status, OrderStatus::live);
        EXPECT_EQ(order("G2")->status, OrderStatus::live);
        EXPECT_EQ(order("G3")->filled_quantity.value, 0);
    });

    EXPECT_TRUE(hears_order(events::Broadcast_OrderCancelled::topic, "G1")) << "G1";
    EXPECT_TRUE(hears_status("G2", OrderStatus::filled)) << "G2";
    const auto filled = order("G2");
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->filled_quantity.value, 2);
    EXPECT_EQ(filled->average_price.value, 2500.5);
    EXPECT_EQ(order("G1")->note, "You have canceled the order");
    EXPECT_TRUE(harness.cycle_until([&] { return order("G3")->filled_quantity.value == 1; }));
    EXPECT_EQ(order("G3")->status, OrderStatus::live);
    // Both lists answered: no order was asked for alone.
    EXPECT_GT(harness.requests_of_path(KuCoinVenue::OPEN_ORDERS), open_lists);
    EXPECT_GT(harness.requests_of_path(KuCoinVenue::ORDER_HISTORY), histories);
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::ORDER_DETAIL), 0u);
}

// A placement the venue took or lost without a word, then a gap in the trading connection or
// the acknowledgement limit: the venue is asked before the order is given up.
struct UnansweredCase {
    std::string name;
    bool lost;          // else the venue holds the order
    bool drop_trading;  // else the clock runs past the acknowledgement limit
    bool accepted;      // else rejected for want of an answer
};

class KuCoinUnansweredOrder : public KuCoinOrderReconciliation,
                              public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(KuCoinUnansweredOrder, IsAcceptedWhenTheVenueHoldsItAndRejectedOtherwise) {
    const UnansweredCase& item = GetParam();
    place_unanswered("U1", item.lost);
    if (item.drop_trading) {
        gap(TRADING_PATH, [] {});
    } else {
        harness.advance(61s);
    }

    if (item.accepted) {
        EXPECT_TRUE(hears(events::Broadcast_OrderAccepted::topic,
                          event_items({"U1", venue_id_at_venue("U1")})));
        EXPECT_EQ(order("U1")->processing_state, OrderProcessingState::active);
    } else {
        // Told three times that the venue holds no such order, two seconds apart.
        EXPECT_TRUE(seconds_until(
            [&] { return heard_before(events::Broadcast_OrderRejected::topic, "U1"); }));
        EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                          event_items({"U1", "2", NO_ACKNOWLEDGEMENT})));
        // Both lists, read whole since the order was sent, answered each time.
        EXPECT_GE(harness.requests_of_path(KuCoinVenue::ORDER_HISTORY), 3u);
        EXPECT_EQ(harness.requests_of_path(KuCoinVenue::ORDER_DETAIL), 0u);
    }
    EXPECT_EQ(heard_before(events::Broadcast_OrderRejected::topic, "U1"), !item.accepted);
    EXPECT_EQ(heard_before(events::Broadcast_OrderAccepted::topic, "U1"), item.accepted);
}

INSTANTIATE_TEST_SUITE_P(Placements, KuCoinUnansweredOrder,
                         ::testing::Values(UnansweredCase{"TakenThenTradingGap", false, true, true},
                                           UnansweredCase{"TakenPastTheLimit", false, false, true},
                                           UnansweredCase{"LostThenTradingGap", true, true, false},
                                           UnansweredCase{"LostPastTheLimit", true, false, false}),
                         [](const auto& info) { return info.param.name; });

// A CancelOrder whose answer goes with the trading connection: the venue cancelled the order, or
// never received the request. After the next login the robot hears one answer: accepted, or
// rejected as the venue holds the order live.
struct LostCancelCase {
    std::string name;
    bool venue_cancels;
};

class KuCoinLostCancel : public KuCoinOrderReconciliation,
                         public ::testing::WithParamInterface<LostCancelCase> {
protected:
    // The frames of `topic` that the client has received about the request `request`.
    std::size_t answers(std::uint16_t topic, const std::string& request) {
        return client->count([&](const std::string& frame) {
            return has_topic(frame, topic) && frame.find(request) != std::string::npos;
        });
    }
};

TEST_P(KuCoinLostCancel, IsAnsweredOnceAfterTheNextLogin) {
    const bool cancelled = GetParam().venue_cancels;
    const std::string request = uid(6000).text;
    place_resting("X1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "X1"));
    if (cancelled) {
        harness.venue.withhold_trading_replies(true);
    } else {
        harness.venue.suppress_automatic_replies(true);
    }
    client->send(ipn_frame(events::CancelOrder::topic, event_items({"X1", "", request})));
    wait_for_request("uta.cancel");
    ASSERT_TRUE(eventually([&] { return cancellation_handed_over(*harness.adapter, request); }));
    if (cancelled) {
        ASSERT_TRUE(hears_status("X1", OrderStatus::cancelled));
    }
    harness.venue.withhold_trading_replies(false);
    harness.venue.suppress_automatic_replies(false);
    EXPECT_EQ(answers(events::Broadcast_OrderCancellationRequestAccepted::topic, request) +
                  answers(events::Broadcast_OrderCancellationRequestRejected::topic, request),
              0u);

    gap(TRADING_PATH, [] {});
    if (cancelled) {
        EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestAccepted::topic,
                          event_items({request, "X1", venue_id_at_venue("X1")})));
    } else {
        EXPECT_TRUE(seconds_until([&] {
            return answers(events::Broadcast_OrderCancellationRequestRejected::topic, request) > 0;
        }));
        EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestRejected::topic,
                          event_items({request, adapters::Server::CANCELLATION_LOST_LIVE})));
        EXPECT_EQ(order("X1")->status, OrderStatus::live);
    }
    // Nothing more comes of it, however long the checks go on.
    for (int second = 0; second < 5; ++second) {
        ASSERT_TRUE(harness.cycle_until([&] { return venue_quiet(); }));
        harness.advance(1s);
    }
    harness.cycle(3);
    EXPECT_EQ(answers(events::Broadcast_OrderCancellationRequestAccepted::topic, request),
              cancelled ? 1u : 0u);
    EXPECT_EQ(answers(events::Broadcast_OrderCancellationRequestRejected::topic, request),
              cancelled ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cancellations, KuCoinLostCancel,
                         ::testing::Values(LostCancelCase{"CancelledByTheVenue", true},
                                           LostCancelCase{"NeverReceived", false}),
                         [](const auto& info) { return info.param.name; });

// An order rejected for want of an answer that the venue then shows live is taken back, with
// its venue id, rather than refused as a duplicate.
TEST_F(KuCoinOrderReconciliation, AnOrderRejectedForWantOfAnAnswerIsTakenBackByItsPush) {
    place_unanswered("T1", false);
    // The venue's answers are lost until the limit and the patience after it have passed.
    harness.venue.set_rest_script([](const RestRequest& request) -> std::optional<RestReply> {
        if (request.path == KuCoinVenue::OPEN_ORDERS || request.path == KuCoinVenue::ORDER_DETAIL) {
            return RestReply::raw(500, "");
        }
        return std::nullopt;
    });
    ASSERT_TRUE(harness.cycle_until([&] {
        if (heard_before(events::Broadcast_OrderRejected::topic, "T1")) return true;
        harness.advance(5s);
        return false;
    }));
    harness.venue.set_rest_script({});

    ASSERT_TRUE(harness.venue.cancel_order("T1", "USER"));
    EXPECT_TRUE(hears(events::Broadcast_OrderAccepted::topic,
                      event_items({"T1", venue_id_at_venue("T1")})));
    EXPECT_TRUE(hears_order(events::Broadcast_OrderCancelled::topic, "T1"));
    EXPECT_EQ(order("T1")->status, OrderStatus::cancelled);
}

// A fill of an order left live on the instrument selected before is the robot's fill; a fill of
// an order the adapter does not hold is still taken on the selected instrument only.
TEST_F(KuCoinOrderReconciliation, AFillOfAnOrderLeftOnTheOldInstrumentIsATrade) {
    place_resting("K1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "K1"));
    harness.adapter->set_instrument("ETHUSDTM:linear");
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto selected = harness.adapter->instrument.load();
        return selected && selected->ticker == "ETHUSDTM" && harness.adapter->operative.get();
    }));

    KuCoinExecution foreign;
    foreign.trade_id = "1799999999";
    foreign.time = 1700000000000000000;
    foreign.order_id = "V-F1";
    foreign.client_oid = "F1";
    foreign.size = "1";
    foreign.price = "2500";
    ASSERT_EQ(harness.venue.push_execution(foreign), 1u);
    ASSERT_TRUE(harness.venue.fill_order("K1"));
    EXPECT_TRUE(harness.cycle_until([&] { return heard_order_trade(*client, "K1", 1ms); }));
    EXPECT_TRUE(hears_status("K1", OrderStatus::filled));
    EXPECT_FALSE(heard_order_trade(*client, "F1", 0ms));
}

}  // namespace
}  // namespace tavro::test
