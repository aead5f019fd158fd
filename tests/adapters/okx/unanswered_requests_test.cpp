// A cancel or a move that the venue takes without a word while the private connection stays up
// is concluded once the acknowledgement limit has passed, from the order as the venue's check
// shows it; the venue's answer that comes after that is not sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "order_road_fixture.hpp"
#include "support/ipn_test_client.hpp"
#include "support/order_life.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing::unanswered_requests_test {
namespace {

namespace events = ipn::adapters;

struct UnansweredCase {
    const char* name;
    // Sends the request, which the venue carries out and never answers.
    std::function<void(OrderRoad&)> request;
    std::uint16_t topic;
    std::vector<std::string> answer;
    // The request's operation at the venue, whose reply comes once the adapter has concluded it.
    const char* op;
};

// The venue's success reply to its last request of `op` on the order A1.
void reply_late(OrderRoad& road, const std::string& op) {
    const auto request = nlohmann::json::parse(road.requests(op).back());
    nlohmann::json echoed = {{"clOrdId", "A1"}, {"ordId", "600000000000000001"}};
    const auto& arguments = request.at("args").at(0);
    if (arguments.contains("reqId")) echoed["reqId"] = arguments.at("reqId");
    echoed["sCode"] = "0";
    echoed["sMsg"] = "";
    road.deliver(
        op == "amend-order" ? OrderRoad::Handler::amend_reply : OrderRoad::Handler::cancel_reply,
        nlohmann::json{{"id", request.at("id")},
                       {"op", op},
                       {"code", "0"},
                       {"msg", ""},
                       {"data", nlohmann::json::array({echoed})}}
            .dump());
}

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

class UnansweredRequest : public TradingRoad, public ::testing::WithParamInterface<UnansweredCase> {
protected:
    std::size_t pending_requests() {
        std::size_t pending = 0;
        {
            std::lock_guard lock(road.adapter->cancellation_requests_mutex);
            pending += road.adapter->cancellation_requests.size();
        }
        std::lock_guard lock(road.adapter->moving_requests_mutex);
        return pending + road.adapter->moving_requests.size();
    }
};

TEST_P(UnansweredRequest, IsConcludedAtTheLimitFromTheVenuesWord) {
    const UnansweredCase& c = GetParam();
    place({"A1"});
    const auto frames = road.frames_during([&] {
        c.request(road);
        check_after(Server::ACKNOWLEDGEMENT_TIMEOUT - 1s);
        ASSERT_EQ(pending_requests(), 1u) << "concluded before the limit";
        road.clock.advance(1s);
        cycle_until([&] { return pending_requests() == 0; });
        check_after(10s);
        test::ConsoleCapture console;
        reply_late(road, c.op);
        EXPECT_TRUE(console.contains("> is not pending: its answer <")) << console.text();
    });
    EXPECT_TRUE(road.adapter->private_connection.is_logged_in());
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), test::answers_request), 1);
    EXPECT_EQ(test::payloads(frames, c.topic), std::vector<std::string>{items(c.answer)});
    EXPECT_TRUE(test::payloads(frames, events::Broadcast_AmendOrderSucceed::topic).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredRequest,
    ::testing::Values(UnansweredCase{"Cancel",
                                     [](OrderRoad& road) {
                                         road.venue.leave_cancels_unanswered(1);
                                         road.client->send(test::ipn_frame(
                                             events::CancelOrder::topic, items({"A1", "", "C1"})));
                                         road.wait_for_request("cancel-order");
                                     },
                                     events::Broadcast_OrderCancellationRequestAccepted::topic,
                                     {"C1", "A1", "600000000000000001"},
                                     "cancel-order"},
                      UnansweredCase{
                          "Move",
                          [](OrderRoad& road) {
                              {
                                  // The best bid, where a buy is moved to.
                                  std::lock_guard lock(road.adapter->orderbook_mutex);
                                  road.adapter->orderbook.bids[2501] = Orderbook::line{2501, 5, 0};
                                  road.adapter->orderbook.asks[2502] = Orderbook::line{2502, 5, 0};
                              }
                              road.venue.leave_amends_unanswered(1);
                              road.adapter->push_order(ExternalOrderID("600000000000000001"));
                              road.wait_for_request("amend-order");
                          },
                          events::Broadcast_OrderMovingSucceed::topic,
                          {"A1", "2500.50000000", "2501.00000000"},
                          "amend-order"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::okx::order_testing::unanswered_requests_test
