#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "reconciliation_fixture.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;

constexpr auto ORDER_REQUESTS = Server::ReconciledConnection::order_requests;
constexpr auto ORDER_STREAM = Server::ReconciledConnection::order_stream;

// A check held across a login: the order filled while the connection was down, and the login
// made its check due again, so the answer asked before it must not settle that check.
TEST_F(BackgroundCheck, AnAnswerAskedBeforeALoginSettlesNothingOfTheCheckItMadeDueAgain) {
    auto order = place_active("A1", "X1");
    answer_live("A1", "X1", 100.5);
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    cycle();
    ASSERT_TRUE(wait_until_asking());
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    release();
    ASSERT_TRUE(test::eventually([&] { return !venue.order_check_in_flight(); }));
    EXPECT_EQ(copy(order).status, OrderStatus::live);

    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::filled, "X1");
        answers.found["A1"].filled_quantity = 0.5;
        return answers;
    };
    cycle();
    ASSERT_TRUE(test::eventually([&] { return copy(order).status == OrderStatus::filled; }));
    std::lock_guard lock(gate_mutex);
    EXPECT_EQ(asks, 2);
}

// Of the three "unknown" answers that end an order, none may come from before the last login.
TEST_F(BackgroundCheck, AnUnknownAnswerAskedBeforeALoginDoesNotCount) {
    auto order = place_active("A1", "X1");
    answer = all_unknown;
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    cycle();
    ASSERT_TRUE(wait_until_asking());
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    release();
    const auto round_ends = [&](int count) {
        return test::eventually([&] {
            std::lock_guard lock(gate_mutex);
            return asks == count && !venue.order_check_in_flight();
        });
    };
    ASSERT_TRUE(round_ends(1));
    for (int round = 2; round <= 3; ++round) {
        cycle();
        ASSERT_TRUE(round_ends(round));
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(copy(order).status, OrderStatus::live) << "two answers since the login";
    cycle();
    ASSERT_TRUE(round_ends(4));
    EXPECT_EQ(copy(order).status, OrderStatus::cancelled);
}

// The venue's reply to a lost move and the check that concludes it come on two threads at once:
// the robot hears one conclusion of each request, whichever comes first.
TEST_F(Reconciliation, ALostMoveIsConcludedOnceWhicheverOfItsAnswersComesFirst) {
    auto order = place_active("A1", "X1");
    constexpr int ATTEMPTS = 1000;
    const auto frames = during([&] {
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            const AssetAmount target(101 + attempt);
            const auto request = std::make_shared<OrderMovingRequest>(
                OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), target});
            venue.report_order_moving_initiated(request);
            venue.reconcile_orders_after_login(ORDER_REQUESTS);
            std::latch start(2);
            std::thread check([&] {
                start.arrive_and_wait();
                std::lock_guard lock(venue.orders_mutex);
                // Every other attempt the venue shows the order short of the target.
                order->price = attempt % 2 ? target : AssetAmount(100.5);
                venue.conclude_lost_moves(*order);
            });
            start.arrive_and_wait();
            venue.report_order_moving_succeed(request->uid);
            check.join();
        }
    });
    const auto concluded = std::count_if(frames.begin(), frames.end(), [](const auto& frame) {
        return topic_of(frame) == events::Broadcast_OrderMovingSucceed::topic ||
               topic_of(frame) == events::Broadcast_OrderMovingFailed::topic;
    });
    EXPECT_EQ(concluded, ATTEMPTS);
    std::lock_guard lock(venue.moving_requests_mutex);
    EXPECT_TRUE(venue.moving_requests.empty());
}

// No answer to a move of an order the venue does not know can come: it fails with the order's
// end, even one begun after the login.
TEST_F(Reconciliation, AnOrderTheVenueDoesNotKnowEndsWithItsMovesFailed) {
    auto order = place_active("A1", "X1");
    answer = all_unknown;
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    const auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), AssetAmount(101.0)});
    venue.report_order_moving_initiated(request);
    for (int round = 0; round < 2; ++round) {
        cycle();
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_TRUE(venue.get_moving_request(request->uid));
    const auto frames = cycle();
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        frame(events::Broadcast_OrderMovingFailed::topic,
                              {"A1", "100.50000000", "101.00000000", Server::UNKNOWN_TO_VENUE})),
              frames.end());
    EXPECT_FALSE(venue.get_moving_request(request->uid));
    EXPECT_EQ(copy(order).status, OrderStatus::cancelled);
}

// A check given up shows the order no more before the next login: the requests waiting for it
// are answered, and a move begun since the login waits for its own answer.
TEST_F(Reconciliation, ACheckGivenUpAnswersTheRequestsWhoseAnswerWasLost) {
    auto order = place_active("A1", "X1");
    cancel({"A1", "", "71"});
    const auto lost = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), AssetAmount(101.0)});
    venue.report_order_moving_initiated(lost);
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    const auto fresh = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, AssetAmount(100.5), AssetAmount(102.0)});
    venue.report_order_moving_initiated(fresh);
    for (int second = 0; second < 60; second += 2) {
        cycle();
        harness.clock.advance(std::chrono::seconds(2));
    }
    const auto frames = cycle();
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        frame(events::Broadcast_OrderCancellationRequestRejected::topic,
                              {"71", Server::CANCELLATION_LOST_UNCHECKED})),
              frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(),
                        frame(events::Broadcast_OrderMovingFailed::topic,
                              {"A1", "100.50000000", "101.00000000",
                               "Order could not be checked at exchange: the move's answer was "
                               "lost"})),
              frames.end());
    EXPECT_FALSE(venue.get_moving_request(lost->uid));
    EXPECT_TRUE(venue.get_moving_request(fresh->uid));
}

struct LostCancellationCase {
    std::string name;
    OrderStatus venue_status;
    // The request's answer, after the order's own broadcasts.
    std::uint16_t topic;
    std::vector<std::string> items;
};

void PrintTo(const LostCancellationCase& value, std::ostream* os) { *os << value.name; }

class LostCancellation : public Reconciliation,
                         public ::testing::WithParamInterface<LostCancellationCase> {
protected:
    // The robot asks for the cancellation of A1, which the venue holds as X1.
    void request_cancellation() {
        cancel({"A1", "", "71"});
        answer = [](const std::vector<OrderQuery>&) {
            OrderAnswers answers;
            answers.found["A1"] = venue_record(GetParam().venue_status, "X1");
            answers.found["A1"].price = 100.5;
            return answers;
        };
    }

    static bool answered(const std::vector<std::string>& frames) {
        return std::any_of(frames.begin(), frames.end(), [](const std::string& each) {
            return topic_of(each) == events::Broadcast_OrderCancellationRequestAccepted::topic ||
                   topic_of(each) == events::Broadcast_OrderCancellationRequestRejected::topic;
        });
    }
};

// A cancellation whose answer went with the connection is answered from what the venue holds of
// the order after the login: accepted when the venue ended it cancelled, rejected otherwise.
TEST_P(LostCancellation, IsAnsweredOnceByWhatTheVenueHoldsAfterTheLogin) {
    place_active("A1", "X1");
    request_cancellation();
    venue.reconcile_orders_after_login(ORDER_REQUESTS);
    const auto frames = cycle();
    ASSERT_FALSE(frames.empty());
    const auto at =
        std::find(frames.begin(), frames.end(), frame(GetParam().topic, GetParam().items));
    ASSERT_NE(at, frames.end()) << ::testing::PrintToString(frames);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const std::string& each) { return answered({each}); }),
              1);
    harness.clock.advance(std::chrono::seconds(10));
    EXPECT_FALSE(answered(cycle()));
}

// A login of the connection that carries the order stream only loses no answer of a
// cancellation: the request waits for the venue's own answer.
TEST_P(LostCancellation, WaitsForItsAnswerAfterALoginOfTheOrderStream) {
    place_active("A1", "X1");
    request_cancellation();
    venue.reconcile_orders_after_login(ORDER_STREAM);
    EXPECT_FALSE(answered(cycle()));
    uid request;
    request.set_string_value("71");
    EXPECT_EQ(sent(events::Broadcast_OrderCancellationRequestAccepted::topic,
                   [&] {
                       venue.notify_order_cancellation_request_accepted(
                           request, InternalOrderID("A1"), ExternalOrderID("X1"));
                   }),
              std::vector<std::string>{items({"71", "A1", "X1"})});
}

INSTANTIATE_TEST_SUITE_P(
    VenueHolds, LostCancellation,
    ::testing::Values(
        LostCancellationCase{"TheOrderCancelled",
                             OrderStatus::cancelled,
                             events::Broadcast_OrderCancellationRequestAccepted::topic,
                             {"71", "A1", "X1"}},
        LostCancellationCase{"TheOrderFilled",
                             OrderStatus::filled,
                             events::Broadcast_OrderCancellationRequestRejected::topic,
                             {"71", "Order is filled: the cancellation's answer was lost"}},
        LostCancellationCase{"TheOrderLive",
                             OrderStatus::live,
                             events::Broadcast_OrderCancellationRequestRejected::topic,
                             {"71", Server::CANCELLATION_LOST_LIVE}}),
    [](const ::testing::TestParamInfo<LostCancellationCase>& info) { return info.param.name; });

// No check can show an order the registry does not hold: its lost cancellation is answered at
// the login.
TEST_F(Reconciliation, ALostCancellationOfAnOrderNotHeldIsRejectedAtTheLogin) {
    cancel({"", "X404", "72"});
    EXPECT_EQ(sent(events::Broadcast_OrderCancellationRequestRejected::topic,
                   [&] { venue.reconcile_orders_after_login(ORDER_REQUESTS); }),
              std::vector<std::string>{items({"72", Server::CANCELLATION_LOST_NOT_HELD})});
}

struct CancelAcrossLoginCase {
    std::string name;
    // The robot's CancelOrder: internal id, venue id, request id.
    std::vector<std::string> command;
};

void PrintTo(const CancelAcrossLoginCase& value, std::ostream* os) { *os << value.name; }

class CancelAcrossALogin : public Reconciliation,
                           public ::testing::WithParamInterface<CancelAcrossLoginCase> {};

// A login that comes between the tracking of a request and its hand-off to the venue takes no
// answer of it: the request goes out on the new connection, which answers it.
TEST_P(CancelAcrossALogin, IsAnsweredOnceByTheVenue) {
    place_active("A1", "X1");
    answer_live("A1", "X1", 100.5);
    venue.cancel = [this](const uid&) { venue.reconcile_orders_after_login(ORDER_REQUESTS); };
    const auto& command = GetParam().command;
    uid request;
    request.set_string_value(command[2]);
    const auto frames = during([&] {
        cancel(command);
        cycle();
        cycle();
        venue.notify_order_cancellation_request_accepted(request, InternalOrderID("A1"),
                                                         ExternalOrderID("X1"));
        harness.clock.advance(std::chrono::seconds(10));
        cycle();
    });
    EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderCancellationRequestRejected::topic),
              std::vector<std::string>{});
    EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderCancellationRequestAccepted::topic),
              std::vector<std::string>{items({command[2], "A1", "X1"})});
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CancelAcrossALogin,
    ::testing::Values(CancelAcrossLoginCase{"OfAnOrderHeld", {"A1", "", "71"}},
                      CancelAcrossLoginCase{"OfAnOrderNotHeld", {"", "X404", "72"}}),
    [](const ::testing::TestParamInfo<CancelAcrossLoginCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::adapters::testing
