#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "ipn/events_adapters.hpp"
#include "reconciliation_fixture.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;

TEST_F(Reconciliation, AnUnansweredOrderTheVenueHoldsIsAcceptedWithItsVenueId) {
    auto order = place("A1");
    harness.clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(rounds.empty());

    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::live);
        return answers;
    };
    auto frames = cycle();
    ASSERT_EQ(rounds.size(), 1u);
    ASSERT_EQ(rounds[0].size(), 1u);
    EXPECT_EQ(rounds[0][0].internal_order_id.value, "A1");
    EXPECT_TRUE(rounds[0][0].external_order_id.value.empty());
    EXPECT_EQ(rounds[0][0].instrument, instrument);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderAccepted::topic, {"A1", "X9"}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(copy(order).processing_state, State::active);
    harness.clock.advance(std::chrono::seconds(10));
    cycle();
    EXPECT_EQ(rounds.size(), 1u) << "a settled order is not asked about again";
}

// Venues answer "no such order" for a while after an order is made: one such answer is no proof.
TEST_F(Reconciliation, AnOrderTheVenueDoesNotKnowIsRejectedAfterTheThirdAnswer) {
    auto order = place("A1");
    answer = [](const std::vector<OrderQuery>& queries) {
        OrderAnswers answers;
        for (const auto& query : queries) answers.unknown.insert(query.internal_order_id.value);
        return answers;
    };
    harness.clock.advance(std::chrono::seconds(60));
    cycle();
    for (int round = 1; round < 3; ++round) {
        EXPECT_TRUE(cycle().empty()) << round;
        EXPECT_EQ(rounds.size(), static_cast<std::size_t>(round));
        EXPECT_TRUE(cycle().empty()) << "asked again only after the pause";
        harness.clock.advance(std::chrono::seconds(2));
    }
    auto frames = cycle();
    EXPECT_EQ(rounds.size(), 3u);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderRejected::topic, {"A1", "2", NO_ACK}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(copy(order).processing_state, State::finished);
}

// A venue that cannot be asked does not hold the order in `sent` for ever; the next login asks
// again, and an order the venue holds after all is taken back.
TEST_F(Reconciliation, AnOrderRejectedWhileTheVenueCouldNotBeAskedIsTakenBackAfterTheLogin) {
    auto order = place("A1");
    harness.clock.advance(std::chrono::seconds(60));
    cycle();
    for (int step = 0; step < 30; ++step) {
        EXPECT_TRUE(cycle().empty());
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(rounds.size(), 30u) << "a failed query is asked again every 2 s";
    EXPECT_EQ(cycle(), (std::vector<std::string>{
                           frame(events::Broadcast_OrderRejected::topic, {"A1", "2", NO_ACK}),
                           test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));

    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::filled);
        answers.found["A1"].filled_quantity = 0.5;
        answers.found["A1"].average_price = 100.25;
        answers.found["A1"].fee = 0.01;
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    auto frames = cycle();
    const Order filled = copy(order);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderAccepted::topic, {"A1", "X9"}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, filled.dump())}));
    EXPECT_EQ(filled.status, OrderStatus::filled);
    EXPECT_EQ(filled.rejection_reason, OrderRejectionReason::none);
    EXPECT_EQ(filled.filled_quantity.value, 0.5);
    EXPECT_EQ(filled.average_price.value, 100.25);
    EXPECT_EQ(filled.fee.value, 0.01);
}

struct GapCase {
    std::string name;
    VenueOrderRecord record;
    // The broadcasts of the cycle that applies it, but the OrderInfo that ends every change.
    std::vector<std::pair<std::uint16_t, std::vector<std::string>>> broadcasts;
    OrderStatus status;
    State state;
};

void PrintTo(const GapCase& value, std::ostream* os) { *os << value.name; }

GapCase gap_case(std::string name, OrderStatus status, double filled, double average,
                 std::vector<std::pair<std::uint16_t, std::vector<std::string>>> broadcasts,
                 OrderStatus ends_as, State state) {
    GapCase result{std::move(name), venue_record(status, "X1"), std::move(broadcasts), ends_as,
                   state};
    result.record.filled_quantity = filled;
    result.record.average_price = average;
    result.record.fee = -0.02;
    result.record.price = 101.5;
    result.record.market_role = MarketRole::maker;
    result.record.cancellation_reason = OrderCancellationReason::user_request;
    result.record.note = "canceled by user";
    return result;
}

class GapOutcome : public Reconciliation, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapOutcome, ALiveOrderTakesWhatTheVenueSaysAfterALogin) {
    auto order = place_active("A1", "X1");
    answer = [](const std::vector<OrderQuery>& queries) {
        OrderAnswers answers;
        for (const auto& query : queries)
            answers.found[query.internal_order_id.value] = GetParam().record;
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    auto frames = cycle();
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0][0].external_order_id.value, "X1");
    std::vector<std::string> expected;
    for (const auto& [topic, parts] : GetParam().broadcasts)
        expected.push_back(frame(topic, parts));
    expected.push_back(test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order)));
    EXPECT_EQ(frames, expected);
    const Order after = copy(order);
    EXPECT_EQ(after.status, GetParam().status);
    EXPECT_EQ(after.processing_state, GetParam().state);
    EXPECT_EQ(after.filled_quantity.value, GetParam().record.filled_quantity);
    EXPECT_EQ(after.price.value, 101.5);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, GapOutcome,
    ::testing::Values(gap_case("Filled", OrderStatus::filled, 0.5, 101.5, {}, OrderStatus::filled,
                               State::finished),
                      gap_case("Cancelled", OrderStatus::cancelled, 0.25, 101.4,
                               {{events::Broadcast_OrderCancelled::topic,
                                 {"A1", "0.25000000", "101.40000000", "1", "-0.02000000", "nan",
                                  "2", "canceled by user"}}},
                               OrderStatus::cancelled, State::finished),
                      gap_case("RejectedAtTheVenue", OrderStatus::rejected, 0, NAN,
                               {{events::Broadcast_OrderCancelled::topic,
                                 {"A1", "0.00000000", "nan", "1", "-0.02000000", "nan", "2",
                                  "canceled by user"}}},
                               OrderStatus::cancelled, State::finished),
                      gap_case("StillLivePartlyFilled", OrderStatus::live, 0.25, 101.5, {},
                               OrderStatus::live, State::active)),
    [](const ::testing::TestParamInfo<GapCase>& info) { return info.param.name; });

TEST_F(Reconciliation, ALiveAnswerThatSaysNothingNewIsNotReportedAgain) {
    auto order = place_active("A1", "X1");
    answer_live("A1", "X1", 100.5);
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    EXPECT_EQ(cycle(), std::vector<std::string>{});
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(copy(order).processing_state, State::active);
}

// A push that comes while the venue is being asked is newer than the answer.
TEST_F(Reconciliation, ALiveAnswerDoesNotUndoAPushThatCameWhileAsking) {
    auto order = place_active("A1", "X1");
    answer = [&](const std::vector<OrderQuery>&) {
        as_venue(order, [](Order& pushed) { pushed.filled_quantity = ContractQuantity(0.5); });
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::live, "X1");
        answers.found["A1"].filled_quantity = 0.25;
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    EXPECT_EQ(copy(order).filled_quantity.value, 0.5);

    answer = [&](const std::vector<OrderQuery>&) {
        as_venue(order, [](Order& pushed) { pushed.price = AssetAmount(102); });
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::cancelled, "X1");
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    EXPECT_EQ(copy(order).status, OrderStatus::cancelled) << "an end is applied whenever it comes";
}

TEST_F(Reconciliation, OnlyOrdersOpenAtTheVenueOrRejectedForWantOfAnAnswerAreAsked) {
    auto active = place_active("A1", "X1");
    auto sent = place("A2");
    auto filled = place_active("A3", "X3");
    as_venue(filled, [](Order& order) {
        order.status = OrderStatus::filled;
        order.processing_state = State::filled;
    });
    auto refused = place("A4");
    as_venue(refused, [](Order& order) {
        order.status = OrderStatus::rejected;
        order.rejection_reason = OrderRejectionReason::refused;
        order.processing_state = State::rejected;
        order.note = "insufficient margin";
    });
    cycle();
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    ASSERT_EQ(rounds.size(), 1u);
    std::vector<std::string> asked;
    for (const auto& query : rounds[0]) asked.push_back(query.internal_order_id.value);
    EXPECT_EQ(asked, (std::vector<std::string>{"A1", "A2"}));
}

// A venue's "rejected" for an order it never acknowledged is its refusal of the placement.
TEST_F(Reconciliation, AnUnansweredOrderTheVenueRejectedIsRejectedWithItsNote) {
    auto order = place("A1");
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::rejected);
        answers.found["A1"].note = "price out of band";
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    EXPECT_EQ(cycle(),
              (std::vector<std::string>{
                  frame(events::Broadcast_OrderRejected::topic, {"A1", "1", "price out of band"}),
                  test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
}

// A login a second after the placement asks at once; the venue's "unknown" counts only past the
// acknowledgement limit, so the order is not rejected while the venue may still be listing it.
TEST_F(Reconciliation, UnknownAnswersAboutAnUnansweredOrderCountOnlyPastItsLimit) {
    auto order = place("A1");
    answer = all_unknown;
    harness.clock.advance(std::chrono::seconds(1));
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    for (int second = 1; second < 60; second += 2) {
        EXPECT_TRUE(cycle().empty()) << second;
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(rounds.size(), 30u);
    EXPECT_EQ(copy(order).processing_state, State::sent);
    // Past the limit: three answers, 2 s apart.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(cycle().empty());
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(cycle(), (std::vector<std::string>{
                           frame(events::Broadcast_OrderRejected::topic, {"A1", "2", NO_ACK}),
                           test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
}

// An accepted order the venue no longer holds is not kept live for ever: every cancel the robot
// would send for it would be refused.
TEST_F(Reconciliation, AnAcceptedOrderTheVenueDoesNotKnowEndsCancelledAfterTheThirdAnswer) {
    auto order = place_active("A1", "X1");
    answer = all_unknown;
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(cycle().empty()) << round;
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(copy(order).status, OrderStatus::live);
    const auto frames = cycle();
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(frames,
              (std::vector<std::string>{
                  frame(events::Broadcast_JournalRecord::topic,
                        {"Order [=Int.ID|A1=] is unknown to exchange: it is reported "
                         "cancelled",
                         "1"}),
                  frame(events::Broadcast_OrderCancelled::topic,
                        {"A1", "nan", "nan", "0", "nan", "nan", "1", Server::UNKNOWN_TO_VENUE}),
                  test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    harness.clock.advance(std::chrono::seconds(10));
    cycle();
    EXPECT_EQ(rounds.size(), 3u);
}

// A check that neither finds an order nor rules it out ends; the next login asks again.
TEST_F(Reconciliation, ACheckThatSettlesNothingIsGivenUpAfterSixtySeconds) {
    auto order = place_active("A1", "X1");
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    for (int second = 0; second < 60; second += 2) {
        EXPECT_TRUE(cycle().empty()) << second;
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(rounds.size(), 30u);
    EXPECT_EQ(cycle(), (std::vector<std::string>{frame(
                           events::Broadcast_JournalRecord::topic,
                           {"Order [=Int.ID|A1=] could not be checked at exchange for 60 s: its "
                            "check is given up until the next login",
                            "1"})}));
    harness.clock.advance(std::chrono::seconds(10));
    cycle();
    EXPECT_EQ(rounds.size(), 30u);
    EXPECT_EQ(copy(order).status, OrderStatus::live);
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    EXPECT_EQ(rounds.size(), 31u);
}

// A round the venue cut short at its rate limit is asked again when the venue allows.
TEST_F(Reconciliation, AnInterruptedRoundIsAskedAgainAfterTheVenuesPause) {
    place_active("A1", "X1");
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.interrupted = true;
        answers.retry_after = std::chrono::seconds(10);
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    harness.clock.advance(std::chrono::milliseconds(9999));
    cycle();
    EXPECT_EQ(rounds.size(), 1u);
    harness.clock.advance(std::chrono::milliseconds(1));
    cycle();
    EXPECT_EQ(rounds.size(), 2u);
}

// The fills a round reads come after the answers: an order taken back is accepted before them.
TEST_F(Reconciliation, AnOrderTakenBackIsAcceptedBeforeItsFills) {
    auto order = place("A1");
    harness.clock.advance(std::chrono::seconds(120));
    cycle();
    ASSERT_EQ(copy(order).status, OrderStatus::rejected);
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::filled);
        answers.found["A1"].filled_quantity = 0.5;
        statistics::Trade fill;
        fill.id = "T1";
        fill.symbol = "BTC-USDT";
        fill.internal_order_id = "A1";
        fill.external_order_id = "X9";
        answers.trades.push_back(fill);
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    const auto frames = cycle();
    std::vector<std::uint16_t> topics;
    for (const auto& each : frames) topics.push_back(topic_of(each));
    EXPECT_EQ(topics, (std::vector<std::uint16_t>{events::Broadcast_OrderAccepted::topic,
                                                  events::Broadcast_OrderTrade::topic,
                                                  events::Broadcast_OrderInfo::topic}));
}

struct LostMoveCase {
    std::string name;
    double venue_price;
    std::uint16_t topic;
    std::vector<std::string> items;
};

void PrintTo(const LostMoveCase& value, std::ostream* os) { *os << value.name; }

class LostMove : public Reconciliation, public ::testing::WithParamInterface<LostMoveCase> {};

// A move whose answer went with the connection is concluded by the price the venue shows next.
TEST_P(LostMove, IsConcludedByTheVenuesPriceAfterTheLogin) {
    auto order = place_active("A1", "X1");
    const auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), AssetAmount(101.0)});
    venue.report_order_moving_initiated(request);
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::live, "X1");
        answers.found["A1"].price = GetParam().venue_price;
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    const auto frames = cycle();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), frame(GetParam().topic, GetParam().items));
    EXPECT_FALSE(venue.get_moving_request(request->uid));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LostMove,
    ::testing::Values(
        LostMoveCase{"AtTheTarget",
                     101.0,
                     events::Broadcast_OrderMovingSucceed::topic,
                     {"A1", "100.50000000", "101.00000000"}},
        LostMoveCase{"AtAnotherPrice",
                     100.5,
                     events::Broadcast_OrderMovingFailed::topic,
                     {"A1", "100.50000000", "101.00000000",
                      "Exchange holds the order at 100.50000000: the move's answer was lost"}}),
    [](const ::testing::TestParamInfo<LostMoveCase>& info) { return info.param.name; });

// A move begun after the login waits for its own answer: the venue's price says nothing of it.
TEST_F(Reconciliation, AMoveBegunAfterTheLoginIsLeftToItsAnswer) {
    auto order = place_active("A1", "X1");
    answer_live("A1", "X1", 100.5);
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    const auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), AssetAmount(101.0)});
    venue.report_order_moving_initiated(request);
    cycle();
    EXPECT_TRUE(venue.get_moving_request(request->uid));
}

// The checks of the orders the registry purges leave with them.
TEST_F(Reconciliation, ChecksLeaveWithThePurgedOrders) {
    place("A1");
    // No round runs, so only the purge can end the check.
    venue.running_step = [](TestVenue&) {};
    harness.clock.advance(std::chrono::seconds(120));
    cycle();
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    harness.clock.advance(std::chrono::seconds(6001));
    cycle();
    std::lock_guard lock(venue.orders_mutex);
    EXPECT_TRUE(venue.orders.empty());
    EXPECT_TRUE(venue.order_checks.empty());
}

TEST_F(BackgroundCheck, ARoundWaitingForTheVenueHoldsNeitherTheWorkerNorAnotherRound) {
    auto order = place_active("A1", "X1");
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::cancelled, "X1");
        return answers;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    cycle();
    ASSERT_TRUE(wait_until_asking());
    EXPECT_TRUE(venue.order_check_in_flight());

    place("A2");
    EXPECT_EQ(venue.log.count("place_order_proc"), 2u)
        << "the worker sends while the venue is asked";
    harness.clock.advance(std::chrono::seconds(2));
    cycle();
    EXPECT_EQ(venue.log.count("place_order_proc"), 2u);

    release();
    ASSERT_TRUE(test::eventually([&] { return copy(order).status == OrderStatus::cancelled; }));
    {
        std::lock_guard lock(gate_mutex);
        EXPECT_EQ(asks, 1) << "no second round while one is in flight";
    }
    ASSERT_TRUE(test::eventually([&] { return !venue.order_check_in_flight(); }));
    const auto frames = cycle();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(topic_of(frames.front()), events::Broadcast_OrderCancelled::topic);
}

}  // namespace
}  // namespace tavro::adapters::testing
