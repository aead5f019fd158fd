// The order checks as a robot meets them on a busier account and a slower venue: a check never
// holds a placement or the adapter's operative state, a login costs a few requests whatever the
// number of orders, an order the venue never received is ruled out on any history, and every
// check ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "order_check_fixture.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using std::chrono::seconds;

const std::string BY_CLIENT_ID = "/v5/order/realtime?category=linear&orderLinkId=";
const std::string IN_HISTORY = "/v5/order/history?category=linear&orderLinkId=";

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> ids;
    for (int index = 0; index < count; ++index) ids.push_back(prefix + std::to_string(index));
    return ids;
}

std::size_t count_of(const std::vector<std::string>& targets, const std::string& target) {
    return static_cast<std::size_t>(std::count(targets.begin(), targets.end(), target));
}

using BybitOrderChecks = BybitOrderCheckTest;

// The venue's order queries get no answer: the check after the login waits for them on its own
// thread while the adapter turns operative and a placement reaches the venue and is accepted.
TEST_F(BybitOrderChecks, APlacementReachesTheVenueWhileTheCheckWaitsForItsAnswers) {
    place_accepted({"A1"});
    harness.venue.set_reply("/v5/order/realtime", RestReply::hanging());
    cut(PRIVATE_PATH);
    restore(PRIVATE_PATH, 2);
    ASSERT_TRUE(
        harness.cycle_until([&] { return harness.requests_of_path("/v5/order/realtime") > 0; }));
    EXPECT_TRUE(harness.adapter->operative.get());

    place("B1");
    EXPECT_TRUE(hears(events::Broadcast_OrderAccepted::topic, joined_items({"B1"})));
    EXPECT_TRUE(venue_id("B1").has_value());
    EXPECT_TRUE(harness.adapter->order_check_in_flight());
    EXPECT_EQ(heard(events::Broadcast_OrderRejected::topic, "B1"), 0u);
    harness.venue.release_hanging_requests();
}

// 200 live orders on the instrument: one page of the open orders for each 50 answers them all.
TEST_F(BybitOrderChecks, ALoginWithTwoHundredOpenOrdersCostsOnePageForEachFifty) {
    place_accepted(numbered("L", 200));
    const std::size_t before = harness.venue.requests().size();
    cut(PRIVATE_PATH);
    restore(PRIVATE_PATH, 2);
    // The login has marked the checks; their round runs on the order-check thread.
    ASSERT_TRUE(harness.cycle_until([&] { return order_queries_since(before).size() >= 4; }));
    ASSERT_TRUE(checks_settled());
    const std::string page = "/v5/order/realtime?category=linear&cursor=";
    EXPECT_EQ(order_queries_since(before),
              (std::vector<std::string>{OPEN_ORDERS, page + "50&limit=50&openOnly=0&symbol=ETHUSDT",
                                        page + "100&limit=50&openOnly=0&symbol=ETHUSDT",
                                        page + "150&limit=50&openOnly=0&symbol=ETHUSDT"}));
    EXPECT_FALSE(position_of(events::Broadcast_OrderCancelled::topic, ""));
}

// 60 filled orders, more than a page of the ended ones, then an order the venue never receives:
// each round reads one page of each list, back to the order's sending, and asks by its client
// id; the third "unknown" answer rejects it, long before the checks' patience is spent.
TEST_F(BybitOrderChecks, AnOrderTheVenueNeverReceivedIsRejectedByItsAnswersOnABusyHistory) {
    const auto busy = numbered("H", 60);
    place_accepted(busy);
    harness.venue.move_book("linear", "ETHUSDT", {{"2500", "1000"}}, {});
    ASSERT_TRUE(harness.cycle_until([&] { return status_of("H59") == OrderStatus::filled; }));
    harness.advance(seconds(10));
    harness.venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
        if (frame.text.find(R"("reqId":"N1")") != std::string::npos) return "";
        return std::nullopt;
    });
    place("N1");
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue
            .wait_for_frame(
                TRADE_PATH,
                [](const std::string& text) {
                    return text.find(R"("reqId":"N1")") != std::string::npos;
                },
                std::chrono::milliseconds(0))
            .has_value();
    }));
    const std::size_t before = harness.venue.requests().size();
    const auto sent = harness.now();

    harness.advance(seconds(60));
    for (std::size_t answers = 1; answers <= 3; ++answers) {
        if (answers > 1) harness.advance(seconds(2));
        ASSERT_TRUE(harness.cycle_until([&] {
            return count_of(order_queries_since(before), IN_HISTORY + "N1&symbol=ETHUSDT") ==
                   answers;
        }));
    }
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      joined_items({"N1", "2", adapters::Server::NO_ACKNOWLEDGEMENT})));
    EXPECT_EQ(harness.now() - sent, seconds(64));
    const std::vector<std::string> round{OPEN_ORDERS, ENDED_ORDERS,
                                         BY_CLIENT_ID + "N1&symbol=ETHUSDT",
                                         IN_HISTORY + "N1&symbol=ETHUSDT"};
    std::vector<std::string> three_rounds;
    for (int index = 0; index < 3; ++index) {
        three_rounds.insert(three_rounds.end(), round.begin(), round.end());
    }
    EXPECT_EQ(order_queries_since(before), three_rounds);
}

// The venue's order queries fail after the login: the accepted order is asked about every round
// for a minute, then its check is given up with a warning, and it stays live.
TEST_F(BybitOrderChecks, ACheckThatNeverSettlesIsGivenUpAfterAMinuteWithAWarning) {
    place_accepted({"A1"});
    harness.venue.reply_error("/v5/order/realtime", 10016, "Internal server error");
    cut(PRIVATE_PATH);
    restore(PRIVATE_PATH, 2);
    const auto asked = [&] { return harness.requests_of_path("/v5/order/realtime"); };
    ASSERT_TRUE(harness.cycle_until([&] { return asked() == 1; }));
    for (std::size_t round = 2; round <= 3; ++round) {
        harness.advance(seconds(20));
        ASSERT_TRUE(harness.cycle_until([&] { return asked() == round; }));
    }
    harness.advance(seconds(20));
    EXPECT_TRUE(hears(events::Broadcast_JournalRecord::topic,
                      "Order [=Int.ID|A1=] could not be checked at exchange for 60 s: its check "
                      "is given up until the next login"));
    ASSERT_TRUE(checks_settled());
    harness.advance(seconds(30));
    harness.cycle(5);
    EXPECT_FALSE(harness.adapter->order_check_in_flight());
    EXPECT_EQ(asked(), 3u);
    EXPECT_EQ(state_of("A1"), OrderProcessingState::active);
}

// The venue forgets an accepted order while the private channel is down: after the login it
// says three times, two seconds apart, that it knows no such order, and the order ends.
TEST_F(BybitOrderChecks, AnAcceptedOrderTheVenueForgotDuringAGapEndsCancelledAsUnknown) {
    place_accepted({"A1", "A2"});
    cut(PRIVATE_PATH);
    ASSERT_TRUE(harness.venue.forget_order("A1"));
    const std::size_t before = harness.venue.requests().size();
    restore(PRIVATE_PATH, 2);
    for (std::size_t answers = 1; answers <= 3; ++answers) {
        if (answers > 1) harness.advance(seconds(2));
        ASSERT_TRUE(harness.cycle_until([&] {
            return count_of(order_queries_since(before), IN_HISTORY + "A1&symbol=ETHUSDT") ==
                   answers;
        }));
    }
    EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, adapters::Server::UNKNOWN_TO_VENUE));
    EXPECT_EQ(heard(events::Broadcast_OrderCancelled::topic, "A1"), 1u);
    EXPECT_TRUE(hears(events::Broadcast_JournalRecord::topic,
                      "Order [=Int.ID|A1=] is unknown to exchange: it is reported cancelled"));
    EXPECT_EQ(state_of("A2"), OrderProcessingState::active);
    EXPECT_EQ(heard(events::Broadcast_OrderCancelled::topic, "A2"), 0u);
}

// A round asks about two symbols: a refusal of the first one's list ends it there, the venue's
// rate-limit refusal with the venue's pause.
TEST_F(BybitOrderChecks, ARoundEndsAtItsFirstRefusedRequest) {
    struct Case {
        int code;
        std::chrono::nanoseconds pause;
    };
    // The order queries only: the account polls run beside the round on their own thread.
    const auto order_queries = [&] {
        return harness.requests_of_path("/v5/order/realtime") +
               harness.requests_of_path("/v5/order/history") +
               harness.requests_of_path("/v5/execution/list");
    };
    for (const Case test : {Case{10006, seconds(1)}, Case{10016, seconds(0)}}) {
        SCOPED_TRACE(test.code);
        harness.venue.push_reply(
            "/v5/order/realtime?category=linear&limit=50&openOnly=0&symbol=BTCUSDT",
            RestReply::raw(200, bybit_envelope(test.code, "Too many visits!", "{}", 0)));
        const std::size_t before = order_queries();
        const std::vector<adapters::OrderQuery> queries{
            {InternalOrderID("X1"), ExternalOrderID(), harness.adapter->get_instrument(INSTRUMENT),
             harness.now()},
            {InternalOrderID("Y1"), ExternalOrderID(),
             harness.adapter->get_instrument("BTCUSDT:linear"), harness.now()}};
        const adapters::OrderAnswers answers = harness.adapter->ask_about_orders(queries);
        EXPECT_TRUE(answers.interrupted);
        EXPECT_EQ(answers.retry_after, test.pause);
        EXPECT_TRUE(answers.found.empty());
        EXPECT_TRUE(answers.unknown.empty());
        EXPECT_EQ(order_queries(), before + 1);
    }
}

// A stopping adapter waits for no venue: a round asks nothing more.
TEST_F(BybitOrderChecks, ARoundAsksNothingOnceTheAdapterStops) {
    const auto order_queries = [&] {
        return harness.requests_of_path("/v5/order/realtime") +
               harness.requests_of_path("/v5/order/history") +
               harness.requests_of_path("/v5/execution/list");
    };
    const std::size_t before = order_queries();
    harness.adapter->state = adapters::Server::WorkingThreadState::shutdown;
    const adapters::OrderAnswers answers = harness.adapter->ask_about_orders(
        {{InternalOrderID("X1"), ExternalOrderID(), harness.adapter->get_instrument(INSTRUMENT),
          harness.now()}});
    EXPECT_TRUE(answers.interrupted);
    EXPECT_TRUE(answers.found.empty());
    EXPECT_TRUE(answers.unknown.empty());
    EXPECT_EQ(order_queries(), before);
}

}  // namespace
}  // namespace tavro::test
