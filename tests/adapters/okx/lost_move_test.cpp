// A move whose answer was lost with the private connection is concluded after the next login, by
// the venue's price of the order as the order check, the "orders" channel or the pending-order
// poll next shows it: succeeded at the target, failed at any other price.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "order_road_fixture.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::lost_move_test {
namespace {

namespace events = ipn::adapters;

enum class Fate { taken, never_arrived };
enum class Shown { by_check, by_push, by_poll };

struct LostMoveCase {
    const char* name;
    Fate fate;
    Shown shown;
    bool succeeded;
};

void PrintTo(const LostMoveCase& c, std::ostream* os) { *os << c.name; }

class LostMove : public TradingRoad, public ::testing::WithParamInterface<LostMoveCase> {
protected:
    // The venue's price of the order shown to the adapter in the case's way.
    void show_price(Shown shown) {
        switch (shown) {
            case Shown::by_check:
                cycle_until([&] { return pending_moves() == 0; });
                break;
            case Shown::by_push:
                road.venue.fill_at_venue("A1");
                wait_until([&] { return status_of("A1") == OrderStatus::filled; });
                break;
            case Shown::by_poll:
                road.adapter->fetch_orders();
                break;
        }
    }

    std::size_t pending_moves() {
        std::lock_guard lock(road.adapter->moving_requests_mutex);
        return road.adapter->moving_requests.size();
    }
};

TEST_P(LostMove, IsConcludedByTheVenuesPriceAfterTheNextLogin) {
    const LostMoveCase& c = GetParam();
    place({"A1"});
    {
        // The best bid, where a buy is moved to.
        std::lock_guard lock(road.adapter->orderbook_mutex);
        road.adapter->orderbook.bids[2501] = Orderbook::line{2501, 5, 0};
        road.adapter->orderbook.asks[2502] = Orderbook::line{2502, 5, 0};
    }
    if (c.fate == Fate::taken) {
        road.venue.leave_amends_unanswered(1);
    } else {
        road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
            if (frame.text.find(R"("op":"amend-order")") == std::string::npos) return std::nullopt;
            return std::string();
        });
    }
    road.adapter->push_order(ExternalOrderID("600000000000000001"));
    road.wait_for_request("amend-order");
    cut_private_connection();
    restore_private_connection();
    ASSERT_EQ(pending_moves(), 1u);

    const auto frames = road.frames_during([&] { show_price(c.shown); });
    const auto succeeded = test::payloads(frames, events::Broadcast_OrderMovingSucceed::topic);
    const auto failed = test::payloads(frames, events::Broadcast_OrderMovingFailed::topic);
    if (c.succeeded) {
        EXPECT_EQ(succeeded,
                  std::vector<std::string>{items({"A1", "2500.50000000", "2501.00000000"})});
        EXPECT_TRUE(failed.empty());
    } else {
        EXPECT_TRUE(succeeded.empty());
        EXPECT_EQ(failed,
                  std::vector<std::string>{items(
                      {"A1", "2500.50000000", "2501.00000000",
                       "Exchange holds the order at 2500.50000000: the move's answer was lost"})});
    }
    EXPECT_EQ(pending_moves(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostMove,
    ::testing::Values(LostMoveCase{"CheckOfAnAmendTaken", Fate::taken, Shown::by_check, true},
                      LostMoveCase{"CheckOfAnAmendThatNeverArrived", Fate::never_arrived,
                                   Shown::by_check, false},
                      LostMoveCase{"PushOfAnAmendTaken", Fate::taken, Shown::by_push, true},
                      LostMoveCase{"PollOfAnAmendTaken", Fate::taken, Shown::by_poll, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::lost_move_test
