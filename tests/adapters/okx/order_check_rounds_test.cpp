// Rounds of the order check against the local trading venue after a gap in the private
// connection: a round ends at the venue's rate-limit refusal and a check that never settles ends
// at its time limit; an accepted order the venue has forgotten ends; an order taken back is
// accepted before its fills are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "journal/journal_record.hpp"
#include "order_road_fixture.hpp"
#include "support/okx_venue.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::order_check_rounds_test {
namespace {

namespace events = ipn::adapters;

const std::string PENDING = "/api/v5/trade/orders-pending";

std::string journal_warning(const std::string& text) {
    return items({text, std::to_string(static_cast<int>(JournalRecordType::warning))});
}

std::size_t count_since(const std::vector<std::string>& requests, const std::string& path) {
    return std::count_if(requests.begin(), requests.end(),
                         [&](const std::string& target) { return target.rfind(path, 0) == 0; });
}

class OrderCheckRounds : public TradingRoad {};

// OKX refuses a request over its rate limit with code 50011 and HTTP 429: the round ends there,
// and the order is asked again 2 s later, until its check has run for 60 s.
TEST_F(OrderCheckRounds, ARoundEndsAtARateLimitRefusalAndACheckThatNeverSettlesEndsAfterAMinute) {
    place({"A1"});
    cut_private_connection();
    road.venue.set_reply(PENDING, test::OkxRestReply::error("50011", "Too Many Requests", 429));
    restore_private_connection();

    const auto journal = road.broadcasts(events::Broadcast_JournalRecord::topic, [&] {
        check_after(0s);
        for (int round = 1; round < 30; ++round) check_after(2s);
    });
    EXPECT_TRUE(journal.empty());
    // One request a round: the first list, which the venue refuses.
    EXPECT_EQ(requests_since_login(),
              std::vector<std::string>(30, PENDING + "?instId=ETH-USD-SWAP&limit=100"));

    const auto warning = road.broadcasts(events::Broadcast_JournalRecord::topic, [&] {
        check_after(2s);
        check_after(2s);
    });
    EXPECT_EQ(warning, std::vector<std::string>{journal_warning(
                           "Order [=Int.ID|A1=] could not be checked at exchange for 60 s: its "
                           "check is given up until the next login")});
    EXPECT_EQ(requests_since_login().size(), 30u) << "no longer asked about";
    EXPECT_EQ(status_of("A1"), OrderStatus::live);
    EXPECT_EQ(state_of("A1"), OrderProcessingState::active);
}

// A stopping adapter waits for no venue: a round asks nothing more.
TEST_F(OrderCheckRounds, ARoundAsksNothingOnceTheAdapterStops) {
    place({"A1"});
    const std::shared_ptr<Order> order = road.adapter->get_order(InternalOrderID("A1"), false);
    ASSERT_TRUE(order);
    const std::size_t before = road.venue.requests().size();
    road.adapter->state = Server::WorkingThreadState::shutdown;
    const OrderAnswers answers =
        road.adapter->ask_about_orders({{order->internal_order_id, order->external_order_id,
                                         road.adapter->instrument.load(), road.adapter->now()}});
    EXPECT_TRUE(answers.interrupted);
    EXPECT_TRUE(answers.found.empty());
    EXPECT_TRUE(answers.unknown.empty());
    EXPECT_EQ(road.venue.requests().size(), before);
}

// OKX forgets an order canceled unfilled after a while: its lists no longer hold it and its order
// query answers 51603.
TEST_F(OrderCheckRounds, AnAcceptedOrderTheVenueForgetsDuringAGapEndsCancelledAsUnknown) {
    place({"A1", "A2"});
    cut_private_connection();
    road.venue.forget_order("A1");
    restore_private_connection();

    std::vector<std::string> cancelled;
    std::vector<std::string> journal;
    for (int answer = 1; answer <= 3; ++answer) {
        for (const auto& frame : road.frames_during([&] { check_after(answer == 1 ? 0s : 2s); })) {
            if (test::has_topic(frame, events::Broadcast_OrderCancelled::topic)) {
                cancelled.push_back(test::payload_of(frame));
            }
            if (test::has_topic(frame, events::Broadcast_JournalRecord::topic)) {
                journal.push_back(test::payload_of(frame));
            }
        }
        if (answer < 3) EXPECT_TRUE(cancelled.empty()) << answer;
    }
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].rfind(items({"A1"}), 0), 0u) << cancelled[0];
    EXPECT_NE(cancelled[0].find(items({"1", "Order is unknown to exchange"})), std::string::npos)
        << cancelled[0];
    EXPECT_EQ(journal,
              std::vector<std::string>{journal_warning(
                  "Order [=Int.ID|A1=] is unknown to exchange: it is reported cancelled")});
    EXPECT_EQ(status_of("A2"), OrderStatus::live);
    // Each round read the two lists whole; the venue was never asked about A1 alone.
    const auto requests = requests_since_login();
    EXPECT_EQ(count_since(requests, PENDING), 3u);
    EXPECT_EQ(count_since(requests, "/api/v5/trade/orders-history?"), 3u);
    EXPECT_EQ(requests.size(), 6u);
}

// The venue took the order, its answer was lost and it could not be asked: the order is rejected
// at 120 s. It fills meanwhile; the check after the next login finds it filled and reads its
// fill, which reaches the robot only after the order is accepted again.
TEST_F(OrderCheckRounds, AnOrderRejectedForWantOfAnAnswerAndFoundFilledIsAcceptedBeforeItsFill) {
    road.venue.leave_orders_unanswered(1);
    road.place("A1");
    road.cycle();
    road.wait_for_request("order");
    cut_private_connection();
    road.clock.advance(60s);
    road.cycle();
    road.clock.advance(60s);
    road.cycle();
    ASSERT_EQ(status_of("A1"), OrderStatus::rejected);
    road.venue.fill_at_venue("A1");
    restore_private_connection();

    const auto frames = road.frames_during(
        [&] { cycle_until([&] { return state_of("A1") == OrderProcessingState::finished; }); });
    std::vector<std::string> events_of_a1;
    for (const auto& frame : frames) {
        if (test::has_topic(frame, events::Broadcast_OrderAccepted::topic)) {
            events_of_a1.push_back("accepted " + test::payload_of(frame));
        }
        if (test::has_topic(frame, events::Broadcast_OrderTrade::topic) &&
            test::payload_of(frame).find(R"("internal_order_id":"A1")") != std::string::npos) {
            events_of_a1.push_back("trade");
        }
    }
    EXPECT_EQ(events_of_a1, (std::vector<std::string>{
                                "accepted " + items({"A1", "600000000000000001"}), "trade"}));
    EXPECT_EQ(status_of("A1"), OrderStatus::filled);
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::order_check_rounds_test
