// A poll's answer that reaches the adapter late, after the venue's word changed: the venue makes
// each answer when asked and sends it when the test says so. The answer acts only on what has not
// changed since its question went out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/ipn_test_client.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::late_poll_answers_test {
namespace {

namespace events = ipn::adapters;

const std::string PENDING = "/api/v5/trade/orders-pending";
const std::string POSITIONS = "/api/v5/account/positions";
const std::string LEVERAGE_INFO = "/api/v5/account/leverage-info";
const std::string TICKER = "ETH-USD-SWAP";
const std::string VENUE_ID = "600000000000000001";

class LatePollAnswer : public TradingRoad {
protected:
    // Hands `poll` to the poll thread and returns once the venue has made its answer to the
    // request of `path`, which it holds; later requests of the path are answered at once.
    void ask(const std::string& path, const std::function<void()>& poll) {
        road.venue.hold_rest_answers(path, true);
        const std::size_t asked = road.rest_requests(path);
        road.adapter->post_poll("late " + path, "", poll);
        wait_until([&] { return road.rest_requests(path) > asked; });
        road.venue.hold_rest_answers(path, false);
    }

    // The frames the IPN client receives while the held answer arrives and is acted on.
    std::vector<std::string> answer_late() {
        return road.frames_during([&] {
            EXPECT_EQ(road.venue.send_held_answers(), 1u);
            EXPECT_TRUE(test::settle_venue_polls(*road.adapter));
        });
    }

    void move_book(double best_bid, double best_ask) {
        std::lock_guard lock(road.adapter->orderbook_mutex);
        road.adapter->orderbook.bids.clear();
        road.adapter->orderbook.asks.clear();
        road.adapter->orderbook.bids[best_bid] = Orderbook::line{best_bid, 5, 0};
        road.adapter->orderbook.asks[best_ask] = Orderbook::line{best_ask, 5, 0};
    }

    // Moves A1 to the best bid, as the robot's push does.
    void push_a1() { road.adapter->push_order(ExternalOrderID(VENUE_ID)); }

    std::size_t pending_moves() {
        std::lock_guard lock(road.adapter->moving_requests_mutex);
        return road.adapter->moving_requests.size();
    }

    double price_of_a1() {
        std::lock_guard lock(road.adapter->orders_mutex);
        return road.adapter->get_order(InternalOrderID("A1"), false)->price.value;
    }

    // From now on the venue records amend requests and does nothing with them.
    void lose_amends() {
        road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
            if (frame.text.find(R"("op":"amend-order")") == std::string::npos) return std::nullopt;
            return std::string();
        });
    }
};

// The order stood at 2500.5 when the pending-order poll asked. A move's answer was then lost with
// the private connection: the move reached the venue, or did not. The old list, arriving after
// the login, concludes neither; the order check the login made due does, by what the venue holds.
enum class Move { taken_to_2501, back_to_2500_5_never_arrived };

struct LostMoveCase {
    const char* name;
    Move move;
    // What the order check after the login broadcasts of the move.
    std::uint16_t topic;
    std::vector<std::string> concluded;
};

void PrintTo(const LostMoveCase& c, std::ostream* os) { *os << c.name; }

class LostMoveAskedBefore : public LatePollAnswer,
                            public ::testing::WithParamInterface<LostMoveCase> {};

TEST_P(LostMoveAskedBefore, TheOldListConcludesNothingAndTheCheckConcludesTheMove) {
    const LostMoveCase& c = GetParam();
    place({"A1"});
    ask(PENDING, [this] { road.adapter->fetch_orders(); });
    if (c.move == Move::taken_to_2501) {
        road.venue.leave_amends_unanswered(1);
        move_book(2501, 2502);
        push_a1();
        road.wait_for_request("amend-order");
    } else {
        move_book(2501, 2502);
        push_a1();
        wait_until([&] { return pending_moves() == 0 && price_of_a1() == 2501; });
        lose_amends();
        move_book(2500.5, 2502);
        push_a1();
        road.wait_for_request("amend-order", 1);
    }
    cut_private_connection();
    restore_private_connection();
    ASSERT_EQ(pending_moves(), 1u);

    const auto late = answer_late();
    EXPECT_TRUE(test::payloads(late, events::Broadcast_OrderMovingSucceed::topic).empty());
    EXPECT_TRUE(test::payloads(late, events::Broadcast_OrderMovingFailed::topic).empty());
    EXPECT_EQ(pending_moves(), 1u);

    const auto checked =
        road.frames_during([&] { cycle_until([&] { return pending_moves() == 0; }); });
    EXPECT_EQ(test::payloads(checked, c.topic), std::vector<std::string>{items(c.concluded)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostMoveAskedBefore,
    ::testing::Values(
        LostMoveCase{"TakenMoveIsNotReportedFailed",
                     Move::taken_to_2501,
                     events::Broadcast_OrderMovingSucceed::topic,
                     {"A1", "2500.50000000", "2501.00000000"}},
        LostMoveCase{"MoveThatNeverArrivedIsNotReportedSucceeded",
                     Move::back_to_2500_5_never_arrived,
                     events::Broadcast_OrderMovingFailed::topic,
                     {"A1", "2501.00000000", "2500.50000000",
                      "Exchange holds the order at 2501.00000000: the move's answer was lost"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LatePollAnswer, AnOrderFilledAfterTheQuestionIsNotReportedOpen) {
    place({"A1"});
    ask(PENDING, [this] { road.adapter->fetch_orders(); });
    road.venue.fill_at_venue("A1");
    wait_until([&] { return status_of("A1") == OrderStatus::filled; });

    const auto infos = test::payloads(answer_late(), events::Broadcast_OrderInfo::topic);
    for (const auto& info : infos) EXPECT_NE(info.rfind(R"(["A1",)", 0), 0u) << info;
    EXPECT_EQ(road.adapter->get_active_order_by_id(ExternalOrderID(VENUE_ID), false), nullptr);
}

TEST_F(LatePollAnswer, APositionAskedBeforeAFillsPushKeepsThePushedOne) {
    place({"A1"});
    road.venue.fill_at_venue("A1");
    wait_until([&] { return road.adapter->position.get().value == 2; });
    ask(POSITIONS, [this] { road.adapter->fetch_position(); });
    place({"A2"});
    road.venue.fill_at_venue("A2");
    wait_until([&] { return road.adapter->position.get().value == 4; });

    const auto late = answer_late();
    EXPECT_TRUE(test::payloads(late, events::Broadcast_Position::topic).empty());
    EXPECT_EQ(road.adapter->position.get().value, 4);
    EXPECT_EQ(road.venue.position(TICKER), 4);
}

TEST_F(LatePollAnswer, ALeverageAskedBeforeASetLeverageKeepsTheCommandsOne) {
    road.venue.set_leverage(TICKER, "cross", 5);
    ask(LEVERAGE_INFO, [this] { road.adapter->fetch_leverage(); });
    const std::size_t before = road.client->frames().size();
    road.client->send(test::ipn_frame(events::Set_Leverage::topic, "10"));
    // The field is written before it is broadcast: the command's own broadcast is awaited, so
    // that it comes before the late answer's frames are taken.
    const std::string leverage = test::ipn_frame(events::Broadcast_Leverage::topic, "10.000000");
    wait_until([&] {
        const auto frames = road.client->frames();
        return std::find(frames.begin() + before, frames.end(), leverage) != frames.end();
    });

    const auto late = answer_late();
    EXPECT_TRUE(test::payloads(late, events::Broadcast_Leverage::topic).empty());
    EXPECT_EQ(road.adapter->leverage.get(), 10);
    EXPECT_EQ(road.venue.leverage(TICKER).value_or(0), 10);
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::late_poll_answers_test
