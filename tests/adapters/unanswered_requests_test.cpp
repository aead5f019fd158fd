// A cancellation or a move that the venue leaves unanswered, its connection up, is concluded once
// the acknowledgement limit has passed, from what the venue shows of the order then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "reconciliation_fixture.hpp"
#include "support/order_life.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;

enum class UnansweredKind { cancel_held, cancel_not_held, move };

struct UnansweredCase {
    std::string name;
    UnansweredKind request;
    bool venue_checks_orders;
    // What the venue's check shows of A1: its status and price.
    OrderStatus venue_status;
    double venue_price;
    std::uint16_t topic;
    std::vector<std::string> answer;
};

void PrintTo(const UnansweredCase& value, std::ostream* os) { *os << value.name; }

class UnansweredRequest : public Reconciliation,
                          public ::testing::WithParamInterface<UnansweredCase> {
protected:
    // The answers among `frames`.
    static std::vector<std::string> answers(const std::vector<std::string>& frames) {
        std::vector<std::string> found;
        std::copy_if(frames.begin(), frames.end(), std::back_inserter(found),
                     test::answers_request);
        return found;
    }

    // The request of the case, handed to the venue, which never answers it.
    void send_request(const std::shared_ptr<Order>& order) {
        switch (GetParam().request) {
            case UnansweredKind::cancel_held:
                cancel({"A1", "", "71"});
                return;
            case UnansweredKind::cancel_not_held:
                cancel({"", "X404", "71"});
                return;
            case UnansweredKind::move:
                move = std::make_shared<OrderMovingRequest>(OrderMovingRequest{
                    uid::generate(), order, AssetAmount(100.5), AssetAmount(101.0)});
                venue.report_order_moving_initiated(move);
                return;
        }
    }

    // The venue's own answer, come too late.
    void answer_late() {
        if (move) {
            venue.report_order_moving_succeed(move->uid);
            return;
        }
        uid request;
        request.set_string_value("71");
        venue.notify_order_cancellation_request_accepted(request, InternalOrderID("A1"),
                                                         ExternalOrderID("X1"));
    }

    std::shared_ptr<OrderMovingRequest> move;
};

TEST_P(UnansweredRequest, IsConcludedOnceAtTheLimitFromTheVenuesWord) {
    const UnansweredCase& test = GetParam();
    venue.venue_checks_orders = test.venue_checks_orders;
    auto order = place_active("A1", "X1");
    answer = [&test](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(test.venue_status, "X1");
        answers.found["A1"].price = test.venue_price;
        return answers;
    };
    send_request(order);

    harness.clock.advance(Server::ACKNOWLEDGEMENT_TIMEOUT - std::chrono::seconds(1));
    EXPECT_TRUE(answers(cycle()).empty());
    EXPECT_TRUE(rounds.empty()) << "the venue was asked before the limit";

    harness.clock.advance(std::chrono::seconds(1));
    const auto frames = during([&] {
        cycle();
        cycle();
        answer_late();
        harness.clock.advance(std::chrono::seconds(10));
        cycle();
        cycle();
    });
    EXPECT_EQ(answers(frames), std::vector<std::string>{frame(test.topic, test.answer)});
    // An order the registry does not hold cannot be asked about: its request is answered at once.
    const bool asked = test.venue_checks_orders && test.request != UnansweredKind::cancel_not_held;
    EXPECT_EQ(rounds.size(), asked ? 1u : 0u);
    {
        std::lock_guard lock(venue.cancellation_requests_mutex);
        EXPECT_TRUE(venue.cancellation_requests.empty());
    }
    std::lock_guard lock(venue.moving_requests_mutex);
    EXPECT_TRUE(venue.moving_requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnansweredRequest,
    ::testing::Values(
        UnansweredCase{"CancelOfAnOrderTheVenueCancelled",
                       UnansweredKind::cancel_held,
                       true,
                       OrderStatus::cancelled,
                       100.5,
                       events::Broadcast_OrderCancellationRequestAccepted::topic,
                       {"71", "A1", "X1"}},
        UnansweredCase{"CancelOfAnOrderTheVenueHoldsLive",
                       UnansweredKind::cancel_held,
                       true,
                       OrderStatus::live,
                       100.5,
                       events::Broadcast_OrderCancellationRequestRejected::topic,
                       {"71", Server::CANCELLATION_LOST_LIVE}},
        UnansweredCase{"CancelOfAnOrderNotHeld",
                       UnansweredKind::cancel_not_held,
                       true,
                       OrderStatus::live,
                       100.5,
                       events::Broadcast_OrderCancellationRequestRejected::topic,
                       {"71", Server::CANCELLATION_LOST_NOT_HELD}},
        UnansweredCase{"MoveTheVenueMade",
                       UnansweredKind::move,
                       true,
                       OrderStatus::live,
                       101.0,
                       events::Broadcast_OrderMovingSucceed::topic,
                       {"A1", "100.50000000", "101.00000000"}},
        UnansweredCase{"MoveTheVenueDidNotMake",
                       UnansweredKind::move,
                       true,
                       OrderStatus::live,
                       100.5,
                       events::Broadcast_OrderMovingFailed::topic,
                       {"A1", "100.50000000", "101.00000000",
                        "Exchange holds the order at 100.50000000: the move's answer was lost"}},
        UnansweredCase{"CancelOnAVenueThatChecksNoOrders",
                       UnansweredKind::cancel_held,
                       false,
                       OrderStatus::live,
                       100.5,
                       events::Broadcast_OrderCancellationRequestRejected::topic,
                       {"71", Server::CANCELLATION_LOST_UNCHECKED}},
        UnansweredCase{"MoveOnAVenueThatChecksNoOrders",
                       UnansweredKind::move,
                       false,
                       OrderStatus::live,
                       101.0,
                       events::Broadcast_OrderMovingFailed::topic,
                       {"A1", "100.50000000", "101.00000000",
                        "Order could not be checked at exchange: the move's answer was lost"}}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::adapters::testing
