// The order checks after a gap against the local KuCoin venue: they run beside the order road,
// cost a few requests however many orders rest, tell an order the venue never had on a busy
// history, end when they cannot settle, and end an order the venue forgot or a move whose answer
// was lost.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "adapters/server.hpp"
#include "reconciliation_fixture.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using adapters::Server;

// The paths of the venue's order queries.
const std::string ORDER_LISTS = "/api/ua/v2/unified/order/";
// What only the checks ask: pages of the largest size.
const std::string CHECK_PAGE = "pageSize=200";

std::int64_t nanoseconds_of(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

class KuCoinOrderChecks : public KuCoinOrderReconciliation {
protected:
    // The order-query requests of `path` the venue received after its first `from` requests;
    // with `check_only`, those of the checks alone.
    std::size_t order_requests(const std::string& path, std::size_t from, bool check_only) {
        const auto requests = harness.venue.requests();
        std::size_t found = 0;
        for (std::size_t index = from; index < requests.size(); ++index) {
            const RestRequest& request = requests[index];
            found += request.path == path &&
                     (!check_only || request.query.find(CHECK_PAGE) != std::string::npos);
        }
        return found;
    }

    // The requests of the three order queries after the venue's first `from` requests; with
    // `check_only`, those of the checks alone, which alone ask for an order by itself.
    std::size_t order_requests(std::size_t from, bool check_only = false) {
        return order_requests(KuCoinVenue::OPEN_ORDERS, from, check_only) +
               order_requests(KuCoinVenue::ORDER_HISTORY, from, check_only) +
               order_requests(KuCoinVenue::ORDER_DETAIL, from, false);
    }

    // The venue's history holds 250 orders cancelled now, more than a page of the checks.
    void set_busy_history() {
        nlohmann::ordered_json history = nlohmann::ordered_json::array();
        for (int number = 1; number <= 250; ++number) {
            const std::string id = "H" + std::to_string(number);
            history.push_back(kucoin_order_record(id, "V-" + id, 5, nanoseconds_of(harness.now())));
        }
        harness.venue.set_order_history(history);
    }

    bool checks_remain() {
        std::lock_guard lock(harness.adapter->orders_mutex);
        return !harness.adapter->order_checks.empty();
    }

    // Ten seconds of cycles, the venue's answers awaited at each.
    void run_ten_seconds() {
        for (int second = 0; second < 10; ++second) {
            harness.advance(1s);
            harness.cycle(2);
            ASSERT_TRUE(
                harness.cycle_until([&] { return !harness.adapter->order_check_in_flight(); }));
        }
    }

    // A private gap with nothing done during it; then the new login's check, awaited until the
    // checks asked after the venue's first `first` requests have settled, and ten seconds more.
    void login_and_settle(std::size_t first) {
        gap(PRIVATE_PATH, [] {});
        ASSERT_TRUE(harness.cycle_until(
            [&] { return order_requests(first, true) > 0 && !checks_remain(); }));
        run_ten_seconds();
    }

    bool heard_text(const std::string& text) {
        return client
            ->wait_for(
                [&](const std::string& frame) { return frame.find(text) != std::string::npos; },
                0ms)
            .has_value();
    }
};

// The order queries answer an hour late after a new private login with resting orders: the
// adapter is operative, and a placement reaches the venue and is accepted, while the check of
// the resting orders is still in flight.
TEST_F(KuCoinOrderChecks, ASlowCheckHoldsNeitherAPlacementNorTheOperativeState) {
    for (const char* id : {"S1", "S2", "S3"}) {
        place_resting(id);
        ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, id)) << id;
    }
    harness.venue.set_rest_delay(ORDER_LISTS, std::chrono::hours(1));
    harness.venue.set_rest_delay(KuCoinVenue::ORDER_DETAIL, std::chrono::hours(1));
    const std::size_t first = harness.venue.requests().size();
    gap(PRIVATE_PATH, [] {});
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.adapter->operative.get() &&
               order_requests(KuCoinVenue::OPEN_ORDERS, first, true) == 1;
    }));

    place("N1");
    wait_for_request("uta.order", 3);
    EXPECT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "N1"));
    EXPECT_TRUE(harness.adapter->order_check_in_flight());
    EXPECT_TRUE(harness.adapter->operative.get());
    EXPECT_FALSE(heard_before(events::Broadcast_OrderRejected::topic, "N1"));

    harness.venue.set_rest_delay(ORDER_LISTS, std::chrono::milliseconds(0));
    harness.venue.set_rest_delay(KuCoinVenue::ORDER_DETAIL, std::chrono::milliseconds(0));
    harness.venue.release_hanging_requests();
}

// Two hundred orders resting on one instrument: their check after the login reads one page of
// the open list, and asks for no order alone.
TEST_F(KuCoinOrderChecks, ALoginWithTwoHundredRestingOrdersCostsAFewRequests) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (int number = 1; number <= 200; ++number) {
        const std::string id = "R" + std::to_string(number);
        records.push_back(kucoin_order_record(id, "V-" + id, 2, nanoseconds_of(harness.now())));
        add_order(*harness.adapter, id, OrderProcessingState::active, "V-" + id, XBT_LINEAR,
                  harness.now());
    }
    harness.venue.set_open_orders(records);
    const std::size_t first = harness.venue.requests().size();

    ASSERT_NO_FATAL_FAILURE(login_and_settle(first));
    EXPECT_EQ(order_requests(KuCoinVenue::OPEN_ORDERS, first, true), 1u);
    EXPECT_EQ(order_requests(first, true), 1u);
    // Beside them, the first pages of both lists that the adoption of the venue's orders reads:
    // once, or twice when the private login finds the adapter operative again.
    EXPECT_LE(order_requests(first), 5u);
    EXPECT_EQ(order("R200")->status, OrderStatus::live);
}

// An order the venue never received, while its history holds more ended orders than a page: the
// lists read whole since the order was sent say three times that the venue holds no such order,
// and it is rejected past its acknowledgement limit, not at the bound of the checks. After the
// next login it is asked about once more, and then no longer.
TEST_F(KuCoinOrderChecks, AnOrderTheVenueNeverReceivedIsRejectedSoonOnABusyHistory) {
    set_busy_history();
    const auto sent = harness.now();
    place_unanswered("U1", true);
    harness.advance(61s);
    // Timed by the registry: the broadcast's way to the client would let the clock run on.
    ASSERT_TRUE(seconds_until([&] { return order("U1")->status == OrderStatus::rejected; }));
    EXPECT_LT(harness.now() - sent, 70s);
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      event_items({"U1", "2", Server::NO_ACKNOWLEDGEMENT})));
    // Each round read the history to its end: a full page, then the rest.
    EXPECT_GE(order_requests(KuCoinVenue::ORDER_HISTORY, 0, true), 6u);
    EXPECT_EQ(order_requests(KuCoinVenue::ORDER_DETAIL, 0, false), 0u);

    const std::size_t first = harness.venue.requests().size();
    ASSERT_NO_FATAL_FAILURE(login_and_settle(first));
    EXPECT_EQ(order_requests(KuCoinVenue::OPEN_ORDERS, first, true), 1u);
    EXPECT_EQ(order_requests(KuCoinVenue::ORDER_HISTORY, first, true), 2u);
    EXPECT_EQ(order_requests(first, true), 3u);
}

// A faulty venue whose history answers the same full page whatever cursor it is asked for, and
// an order cancelled while the private connection was down, at the end of that history: each
// round reads a bounded number of pages, and the order, which neither list shows, is asked for
// alone and concluded cancelled.
TEST_F(KuCoinOrderChecks, AHistoryThatRepeatsItsPageEndsAndTheOrderIsConcludedByItself) {
    set_busy_history();
    harness.venue.repeat_history_page(true);
    place_resting("G1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "G1"));
    const std::size_t first = harness.venue.requests().size();

    gap(PRIVATE_PATH, [&] { ASSERT_TRUE(harness.venue.cancel_order("G1", "USER")); });
    EXPECT_TRUE(hears_order(events::Broadcast_OrderCancelled::topic, "G1"));
    EXPECT_EQ(order("G1")->note, "You have canceled the order");
    ASSERT_TRUE(harness.cycle_until([&] { return !checks_remain(); }));
    EXPECT_GE(order_requests(KuCoinVenue::ORDER_DETAIL, first, false), 1u);
    EXPECT_LE(order_requests(KuCoinVenue::ORDER_HISTORY, first, true), 5u);
}

// A round about to ask the venue while the adapter stops asks nothing: it ends interrupted.
TEST_F(KuCoinOrderChecks, ARoundAsksNothingOnceTheAdapterStops) {
    const auto held = add_order(*harness.adapter, "Q1", OrderProcessingState::active, "V-Q1",
                                XBT_LINEAR, harness.now());
    const std::size_t first = harness.venue.requests().size();
    harness.adapter->state = Server::WorkingThreadState::shutdown;
    const adapters::OrderAnswers answers =
        harness.adapter->ask_orders({{held->internal_order_id, held->external_order_id,
                                      harness.adapter->get_instrument(XBT_LINEAR), harness.now()}});
    EXPECT_TRUE(answers.interrupted);
    EXPECT_TRUE(answers.found.empty());
    EXPECT_TRUE(answers.unknown.empty());
    EXPECT_EQ(order_requests(first), 0u);
}

// The venue refuses every order query for its rate limit after a new login: each round ends at
// its first refusal, the check of the accepted order is given up after a minute with a journal
// warning that names it, and the venue is no longer asked.
TEST_F(KuCoinOrderChecks, ACheckThatNeverSettlesIsGivenUpAfterAMinute) {
    place_resting("C1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "C1"));
    for (const char* path :
         {KuCoinVenue::OPEN_ORDERS, KuCoinVenue::ORDER_HISTORY, KuCoinVenue::ORDER_DETAIL}) {
        harness.venue.reply_error(path, KuCoinVenue::RATE_LIMITED, "Too Many Requests");
    }
    const std::size_t first = harness.venue.requests().size();
    gap(PRIVATE_PATH, [] {});
    const auto login = harness.now();

    const std::string warning =
        "Order [=Int.ID|C1=] could not be checked at exchange for 60 s: its check is given up "
        "until the next login";
    ASSERT_TRUE(seconds_until([&] { return heard_text(warning); }));
    EXPECT_GE(harness.now() - login, 60s);
    EXPECT_GE(order_requests(KuCoinVenue::OPEN_ORDERS, first, true), 2u);
    EXPECT_EQ(order_requests(KuCoinVenue::ORDER_HISTORY, first, false), 0u);
    EXPECT_EQ(order_requests(KuCoinVenue::ORDER_DETAIL, first, false), 0u);

    ASSERT_TRUE(harness.cycle_until([&] { return !harness.adapter->order_check_in_flight(); }));
    const std::size_t asked = order_requests(first, true);
    run_ten_seconds();
    EXPECT_EQ(order_requests(first, true), asked);
    EXPECT_EQ(order("C1")->status, OrderStatus::live);
}

// The venue forgets an accepted order while the private connection is down: after the new login
// it says three times, two seconds apart, that it holds no such order, and the order ends
// cancelled as unknown to the venue, with a journal warning.
TEST_F(KuCoinOrderChecks, AnAcceptedOrderTheVenueForgetsDuringAGapEndsCancelled) {
    place_resting("F1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "F1"));
    gap(PRIVATE_PATH, [&] { ASSERT_TRUE(harness.venue.forget_order("F1")); });
    const auto login = harness.now();

    ASSERT_TRUE(
        seconds_until([&] { return heard_before(events::Broadcast_OrderCancelled::topic, "F1"); }));
    EXPECT_GE(harness.now() - login, 4s);
    EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic,
                      event_items({"1", Server::UNKNOWN_TO_VENUE})));
    EXPECT_TRUE(heard_text("Order [=Int.ID|F1=] is unknown to exchange: it is reported cancelled"));
    const auto ended = order("F1");
    EXPECT_EQ(ended->status, OrderStatus::cancelled);
    EXPECT_EQ(ended->cancellation_reason, OrderCancellationReason::unspecified);
}

// A move whose confirmation went with the private connection: the venue took the amendment, or
// never saw it. After the new login the price the venue holds concludes the move.
struct LostMoveCase {
    std::string name;
    bool venue_takes_amendment;
};

class KuCoinLostMove : public KuCoinOrderChecks,
                       public ::testing::WithParamInterface<LostMoveCase> {};

TEST_P(KuCoinLostMove, IsConcludedByThePriceTheVenueHoldsAfterTheLogin) {
    const bool taken = GetParam().venue_takes_amendment;
    place_resting("M1");
    ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "M1"));
    harness.venue.enable_order_stream(false);
    if (!taken) harness.venue.suppress_automatic_replies(true);
    const auto request = move("M1", 2499, 4000000000000ULL);
    wait_for_request("uta.amend");
    if (taken) {
        ASSERT_TRUE(
            harness.cycle_until([&] { return harness.venue.orders().at(0).price == "2499"; }));
    }
    harness.venue.suppress_automatic_replies(false);
    harness.venue.enable_order_stream(true);
    ASSERT_TRUE(harness.adapter->get_moving_request(request->uid));

    gap(PRIVATE_PATH, [] {});
    if (taken) {
        EXPECT_TRUE(hears(events::Broadcast_OrderMovingSucceed::topic, event_items({"M1"})));
        EXPECT_EQ(order("M1")->price.value, 2499);
    } else {
        EXPECT_TRUE(
            hears(events::Broadcast_OrderMovingFailed::topic, ": the move's answer was lost"));
    }
    EXPECT_FALSE(harness.adapter->get_moving_request(request->uid));
}

INSTANTIATE_TEST_SUITE_P(Moves, KuCoinLostMove,
                         ::testing::Values(LostMoveCase{"TakenByTheVenue", true},
                                           LostMoveCase{"NeverSeenByTheVenue", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
