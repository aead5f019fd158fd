// A cancellation whose answer was lost with the private connection is answered once after the next
// login, from the order as the venue's check shows it: accepted when the venue cancelled the
// order, rejected when the venue still holds it live.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "order_road_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/ipn_test_client.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::lost_cancel_test {
namespace {

namespace events = ipn::adapters;

enum class Fate { taken, never_arrived };

struct LostCancelCase {
    const char* name;
    Fate fate;
};

void PrintTo(const LostCancelCase& c, std::ostream* os) { *os << c.name; }

class LostCancel : public TradingRoad, public ::testing::WithParamInterface<LostCancelCase> {
protected:
    std::size_t pending_cancellations() {
        std::lock_guard lock(road.adapter->cancellation_requests_mutex);
        return road.adapter->cancellation_requests.size();
    }
};

TEST_P(LostCancel, IsAnsweredOnceFromTheOrderTheVenueShowsAfterTheNextLogin) {
    const LostCancelCase& c = GetParam();
    place({"A1"});
    if (c.fate == Fate::taken) {
        road.venue.leave_cancels_unanswered(1);
    } else {
        road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
            if (frame.text.find(R"("op":"cancel-order")") == std::string::npos) return std::nullopt;
            return std::string();
        });
    }

    const auto frames = road.frames_during([&] {
        road.client->send(test::ipn_frame(events::CancelOrder::topic, items({"A1", "", "C1"})));
        road.wait_for_request("cancel-order");
        wait_until([&] { return test::cancellation_handed_over(*road.adapter, "C1"); });
        cut_private_connection();
        restore_private_connection();
        cycle_until([&] { return pending_cancellations() == 0; });
        // Later rounds and cycles answer nothing more.
        check_after(10s);
    });
    EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderCancellationRequestSent::topic),
              std::vector<std::string>{"C1"});
    const auto accepted =
        test::payloads(frames, events::Broadcast_OrderCancellationRequestAccepted::topic);
    const auto rejected =
        test::payloads(frames, events::Broadcast_OrderCancellationRequestRejected::topic);
    if (c.fate == Fate::taken) {
        EXPECT_EQ(accepted, std::vector<std::string>{items({"C1", "A1", "600000000000000001"})});
        EXPECT_TRUE(rejected.empty());
        EXPECT_EQ(status_of("A1"), OrderStatus::cancelled);
        EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderCancelled::topic).size(), 1u);
    } else {
        EXPECT_TRUE(accepted.empty());
        EXPECT_EQ(rejected,
                  std::vector<std::string>{items({"C1", Server::CANCELLATION_LOST_LIVE})});
        EXPECT_EQ(status_of("A1"), OrderStatus::live);
        EXPECT_TRUE(test::payloads(frames, events::Broadcast_OrderCancelled::topic).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCancel,
                         ::testing::Values(LostCancelCase{"VenueCancelledTheOrder", Fate::taken},
                                           LostCancelCase{"VenueNeverReceivedTheRequest",
                                                          Fate::never_arrived}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::lost_cancel_test
