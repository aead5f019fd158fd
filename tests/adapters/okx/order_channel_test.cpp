#include <gtest/gtest.h>

#include <cmath>

#include "adapters/okx/okx_json.hpp"
#include "ipn/events_adapters.hpp"
#include "order_fixtures.hpp"
#include "order_road_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;
using Handler = OrderRoad::Handler;

// The venue's push example (a filled limit sell) for the client order id `client_id`.
std::string filled_push(const std::string& client_id) {
    return replaced(test::read_fixture("okx", "orders_push_filled.json"), R"("clOrdId": "")",
                    R"("clOrdId": ")" + client_id + "\"");
}

std::string push(const std::string& element) {
    return R"({"arg":{"channel":"orders","instType":"SWAP"},"data":[)" + element + "]}";
}

class OrdersChannel : public ::testing::Test {
protected:
    std::vector<std::string> cancelled_during(const std::function<void()>& action) {
        return road.broadcasts(events::Broadcast_OrderCancelled::topic, action);
    }

    OrderRoad road;
};

TEST_F(OrdersChannel, FilledPushFinishesTheOrderOnce) {
    auto order = road.add_order("A1", OrderProcessingState::active, "452197707845865472");
    road.clock.advance(3s);
    road.deliver(Handler::orders_push, filled_push("A1"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::filled);
    EXPECT_EQ(order->status, OrderStatus::filled);
    EXPECT_EQ(order->filled_quantity.value, 0.001);
    EXPECT_EQ(order->average_price.value, 31527.1);
    EXPECT_EQ(order->price.value, 31527.1);
    EXPECT_EQ(order->fee.value, 0.02522168);
    EXPECT_EQ(order->market_role, MarketRole::maker);
    EXPECT_EQ(order->creation_time.time_since_epoch(), std::chrono::milliseconds(1654084334977));
    EXPECT_EQ(order->update_time, road.clock.now());
    EXPECT_TRUE(std::isnan(order->moving_price.value));

    const auto infos = road.broadcasts(events::Broadcast_OrderInfo::topic, [&] { road.cycle(); });
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(order->processing_state, OrderProcessingState::finished);

    road.deliver(Handler::orders_push, filled_push("A1"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::finished);
    EXPECT_TRUE(road.broadcasts(events::Broadcast_OrderInfo::topic, [&] { road.cycle(); }).empty());
}

struct CancellationCase {
    const char* source;
    OrderCancellationReason reason;
    const char* note;
};

class CancelledPush : public OrdersChannel,
                      public ::testing::WithParamInterface<CancellationCase> {};

TEST_P(CancelledPush, IsReportedWithTheVenuesSentence) {
    const CancellationCase& c = GetParam();
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    road.deliver(Handler::orders_push,
                 push(R"({"clOrdId":"A1","ordId":"11","state":"canceled","accFillSz":"0.5",)"
                      R"("avgPx":"2500.5","fee":"-0.01","pnl":"0.2","execType":"T",)"
                      R"("cancelSource":")" +
                      std::string(c.source) + R"("})"));
    EXPECT_EQ(order->status, OrderStatus::cancelled);
    EXPECT_EQ(order->cancellation_reason, c.reason);
    EXPECT_EQ(order->note, c.note);
    EXPECT_EQ(order->update_time, road.clock.now());
    const auto cancelled = cancelled_during([&] { road.cycle(); });
    EXPECT_EQ(cancelled, std::vector<std::string>{items(
                             {"A1", "0.50000000", "2500.50000000", "2", "0.01000000", "0.20000000",
                              std::to_string(static_cast<int>(c.reason)), c.note})});
}

INSTANTIATE_TEST_SUITE_P(
    EachSource, CancelledPush,
    ::testing::Values(
        CancellationCase{"1", OrderCancellationReason::user_request, "Order canceled by user."},
        CancellationCase{"31", OrderCancellationReason::participate_do_not_initiate,
                         "The post-only order will take liquidity in taker orders."},
        CancellationCase{"0", OrderCancellationReason::unspecified, "Order canceled by system."},
        CancellationCase{"14", OrderCancellationReason::unspecified,
                         "IOC order was partially canceled due to incompletely filled."},
        CancellationCase{"5", OrderCancellationReason::unspecified, "Unknown cancellation reason"},
        CancellationCase{"-3", OrderCancellationReason::unspecified, "Unknown cancellation reason"},
        CancellationCase{"40", OrderCancellationReason::unspecified, "Unknown cancellation reason"},
        CancellationCase{"4294967297", OrderCancellationReason::unspecified,
                         "Unknown cancellation reason"}));

TEST_F(OrdersChannel, RepeatedCancellationIsReportedOnce) {
    road.add_order("A1", OrderProcessingState::active, "11");
    const std::string canceled = push(R"({"clOrdId":"A1","state":"canceled","cancelSource":"1"})");
    road.deliver(Handler::orders_push, canceled);
    EXPECT_EQ(cancelled_during([&] { road.cycle(); }).size(), 1u);
    road.deliver(Handler::orders_push, canceled);
    road.deliver(Handler::orders_push, filled_push("A1"));
    EXPECT_TRUE(cancelled_during([&] { road.cycle(); }).empty());
}

TEST_F(OrdersChannel, OrderRejectedForWantOfAcknowledgementIsTakenBackWithTheVenuesFill) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    road.ask_until_rejected();
    road.cycle();
    ASSERT_EQ(order->status, OrderStatus::rejected);
    const auto accepted = road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] {
        road.deliver(Handler::orders_push, filled_push("A1"));
    });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "452197707845865472"})});
    EXPECT_EQ(order->status, OrderStatus::filled);
    EXPECT_EQ(order->processing_state, OrderProcessingState::filled);
}

TEST_F(OrdersChannel, PushOfAnOrderStillWaitingForItsAnswerAcceptsIt) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    const auto accepted = road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] {
        road.deliver(Handler::orders_push,
                     push(R"({"clOrdId":"A1","ordId":"11","state":"live","accFillSz":"0"})"));
    });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "11"})});
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
}

TEST_F(OrdersChannel, PushWithoutPriceOrTimesKeepsWhatIsKnown) {
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    order->creation_time = Order::time_point(std::chrono::milliseconds(1000));
    order->market_role = MarketRole::maker;
    order->moving_price.value = 2501;
    order->cancellation_reason = OrderCancellationReason::user_request;
    order->changed = false;
    road.deliver(Handler::orders_push,
                 push(R"({"clOrdId":"A1","state":"live","px":"","cTime":"","execType":"",)"
                      R"("accFillSz":"0.25"})"));
    EXPECT_EQ(order->price.value, 2500.5);
    EXPECT_EQ(order->creation_time, Order::time_point(std::chrono::milliseconds(1000)));
    EXPECT_EQ(order->market_role, MarketRole::maker);
    EXPECT_EQ(order->moving_price.value, 2501);
    EXPECT_EQ(order->cancellation_reason, OrderCancellationReason::user_request);
    EXPECT_EQ(order->filled_quantity.value, 0.25);
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
    EXPECT_EQ(order->status, OrderStatus::live);
    EXPECT_TRUE(order->changed);
}

TEST_F(OrdersChannel, AmendedPriceReachesTheOrder) {
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    road.deliver(Handler::orders_push,
                 push(R"({"clOrdId":"A1","state":"live","px":"2499.5","execType":"M"})"));
    EXPECT_EQ(order->price.value, 2499.5);
    EXPECT_EQ(order->market_role, MarketRole::maker);
}

TEST_F(OrdersChannel, CancellationWithoutSourceEndsTheOrderForAnUnspecifiedReason) {
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    road.deliver(Handler::orders_push,
                 push(R"({"clOrdId":"A1","state":"canceled","accFillSz":"1","cancelSource":""})"));
    EXPECT_EQ(order->status, OrderStatus::cancelled);
    EXPECT_EQ(order->cancellation_reason, OrderCancellationReason::unspecified);
    EXPECT_EQ(order->filled_quantity.value, 1);
}

TEST_F(OrdersChannel, AnElementHoldingAValueTheVenueCouldNotMeanLeavesTheOrderUntouched) {
    for (const char* element :
         {R"({"clOrdId":"A1","state":"filled","accFillSz":"2","cTime":"9223372036855"})",
          R"({"clOrdId":"A1","state":"filled","accFillSz":"2","avgPx":"nan"})",
          R"({"clOrdId":"A1","state":"filled","accFillSz":"1e400"})",
          R"({"clOrdId":"A1","state":"canceled","accFillSz":"2","cancelSource":"x"})"}) {
        auto order = road.add_order("A1", OrderProcessingState::active, "11");
        const auto created = order->creation_time;
        EXPECT_THROW(road.deliver(Handler::orders_push, push(element)), simdjson::simdjson_error)
            << element;
        EXPECT_EQ(order->processing_state, OrderProcessingState::active) << element;
        EXPECT_EQ(order->status, OrderStatus::live) << element;
        EXPECT_TRUE(std::isnan(order->filled_quantity.value)) << element;
        EXPECT_EQ(order->creation_time, created) << element;
        std::lock_guard lock(road.adapter->orders_mutex);
        road.adapter->orders.clear();
    }
}

TEST_F(OrdersChannel, EveryPushPutsThePendingOrderPollOff) {
    road.deliver(Handler::orders_push, R"({"arg":{"channel":"orders"},"data":[]})");
    EXPECT_EQ(road.adapter->next_orders_fetch.load(), road.clock.now() + 30s);
    road.clock.advance(10s);
    road.deliver(Handler::orders_push, filled_push("nobody"));
    EXPECT_EQ(road.adapter->next_orders_fetch.load(), road.clock.now() + 30s);
}

TEST_F(OrdersChannel, ElementsOfOtherOrdersAndOtherShapesAreSkipped) {
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    auto unnamed = road.add_order("", OrderProcessingState::active, "12");
    road.deliver(Handler::orders_push,
                 R"({"arg":{"channel":"orders"},"data":[5,{"clOrdId":"B2","state":"filled"},)"
                 R"({"clOrdId":"","state":"filled"},{"clOrdId":"A1","state":"filled"}]})");
    EXPECT_EQ(order->processing_state, OrderProcessingState::filled);
    EXPECT_EQ(unnamed->processing_state, OrderProcessingState::active);
}

TEST_F(OrdersChannel, CancellationSentences) {
    EXPECT_EQ(OkxServer::get_order_cancellation_reason(2),
              "Pre reduce-only order canceled, due to insufficient margin in user position.");
    EXPECT_EQ(OkxServer::get_order_cancellation_reason(22),
              OkxServer::get_order_cancellation_reason(23));
    EXPECT_EQ(OkxServer::get_order_cancellation_reason(39),
              "Your order was canceled because market maker protection (MMP) was triggered.");
    for (int code : {-1, 8, 34, 35, 40, 1000}) {
        EXPECT_EQ(OkxServer::get_order_cancellation_reason(code), "Unknown cancellation reason")
            << code;
    }
}

// The decoder of fill_order_object over one order object text.
std::shared_ptr<Order> decode(OkxServer& adapter, const std::string& json,
                              std::shared_ptr<Order> into = nullptr) {
    Frame frame(json);
    frame.require_opened();
    Value value{frame.document.get_value()};
    return adapter.fill_order_object(value, std::move(into));
}

TEST_F(OrdersChannel, OrderObjectDecodesIntoANewOrAGivenRecord) {
    road.add_instrument("BTC-USDT", 1, ContractType::spot);
    const std::string pending = test::read_fixture("okx", "rest_orders_pending.json");
    const std::string object = pending.substr(pending.find('{', pending.find("\"data\"")));
    auto order = decode(*road.adapter, object.substr(0, object.rfind(']')));
    EXPECT_EQ(order->external_order_id.value, "1752588852617379840");
    EXPECT_EQ(order->instrument_id, "BTC-USDT:spot");
    EXPECT_EQ(order->type, OrderType::post_only);
    EXPECT_EQ(order->side, OrderSide::buy);
    EXPECT_EQ(order->price.value, 13013.5);
    EXPECT_EQ(order->quantity.value, 0.001);
    EXPECT_TRUE(std::isnan(order->average_price.value));
    EXPECT_EQ(order->status, OrderStatus::live);
    EXPECT_EQ(order->processing_state, OrderProcessingState::none);

    auto known = std::make_shared<Order>();
    known->instrument_id = "kept";
    known->average_price.value = 7;
    auto same = decode(*road.adapter, R"({"instId":"NOPE","avgPx":"","execType":"x"})", known);
    EXPECT_EQ(same, known);
    EXPECT_EQ(known->instrument_id, "kept");
    EXPECT_EQ(known->average_price.value, 7);
    EXPECT_EQ(known->market_role, MarketRole{0});
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
