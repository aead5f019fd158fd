// The order road against the local venue over a logged-in private connection: the exact request
// frames the venue receives and what the IPN client hears of the venue's answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "order_road_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;

// The request with its random "id" replaced by "ID", after checking the id's form.
std::string with_request_id(const std::string& text, std::size_t length) {
    const auto request = nlohmann::json::parse(text);
    const std::string id = request.at("id");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-zA-Z]{" + std::to_string(length) + "}")))
        << id;
    std::string anonymous = text;
    anonymous.replace(anonymous.find(id), id.size(), "ID");
    return anonymous;
}

std::string op_of(const std::string& text) {
    const auto request = nlohmann::json::parse(text, nullptr, false);
    return request.is_object() && request.contains("op") && request["op"].is_string()
               ? request["op"].get<std::string>()
               : "";
}

std::string client_id_of(const std::string& text) {
    return nlohmann::json::parse(text)["args"][0].value("clOrdId", "");
}

class OrderRoadThroughVenue : public ::testing::Test {
protected:
    OrderRoadThroughVenue() { road.connect(); }

    // The venue answers every "order" request at once: accepted as "V" + the client order id,
    // or refused with `refusal` when it is set.
    void answer_orders(const std::string& refusal = "") {
        road.venue.set_frame_script(
            [refusal](const test::OkxFrame& frame) -> std::optional<std::string> {
                if (op_of(frame.text) != "order") return std::nullopt;
                const std::string id = client_id_of(frame.text);
                nlohmann::json item{{"clOrdId", id},
                                    {"tag", ""},
                                    {"sCode", refusal.empty() ? "0" : "51008"},
                                    {"sMsg", refusal},
                                    {"ordId", refusal.empty() ? "V" + id : ""}};
                return nlohmann::json{{"id", nlohmann::json::parse(frame.text)["id"]},
                                      {"op", "order"},
                                      {"code", refusal.empty() ? "0" : "1"},
                                      {"msg", ""},
                                      {"data", nlohmann::json::array({item})}}
                    .dump();
            });
    }

    // Cycles until the order has left the sending and sent states.
    void cycle_until_answered(const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        auto order = road.adapter->get_order(InternalOrderID(id), false);
        auto waiting = [&] {
            std::lock_guard lock(road.adapter->orders_mutex);
            return order->processing_state <= OrderProcessingState::sent;
        };
        do {
            road.cycle();
            std::this_thread::sleep_for(1ms);
        } while (waiting() && std::chrono::steady_clock::now() < deadline);
    }

    OrderRoad road;
};

TEST_F(OrderRoadThroughVenue, EachOrderTypeGivesItsExactRequest) {
    struct Case {
        OrderType type;
        OrderSide side;
        double quantity;
        double price;
        bool reduce_only;
        const char* arguments;
    };
    const Case cases[] = {
        {OrderType::market, OrderSide::buy, 3, 2500, false,
         R"("ordType":"market","reduceOnly":false,"side":"buy","sz":"3.00000000")"},
        {OrderType::limit, OrderSide::sell, 0.5, 2500.5, true,
         R"("ordType":"limit","px":"2500.5","reduceOnly":true,"side":"sell","sz":"0.50000000")"},
        {OrderType::post_only, OrderSide::buy, 1, 2500, false,
         R"("ordType":"post_only","px":"2500","reduceOnly":false,"side":"buy","sz":"1.00000000")"},
        {OrderType::ioc, OrderSide::sell, 2, 2499.75, false,
         R"("ordType":"ioc","px":"2499.75","reduceOnly":false,"side":"sell","sz":"2.00000000")"},
        {OrderType::fok, OrderSide::buy, 4, 2501.1, false,
         R"("ordType":"fok","px":"2501.1","reduceOnly":false,"side":"buy","sz":"4.00000000")"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string id = "P" + std::to_string(i);
        road.place(id, [&](Order& order) {
            order.type = c.type;
            order.side = c.side;
            order.quantity.value = c.quantity;
            order.price.value = c.price;
            order.reduce_only = c.reduce_only;
        });
        road.cycle();
        EXPECT_EQ(with_request_id(road.wait_for_request("order", i), 32),
                  R"({"args":[{"clOrdId":")" + id +
                      R"(","instId":"ETH-USD-SWAP","instIdCode":10459,)" + c.arguments +
                      R"(,"tdMode":"cross"}],"id":"ID","op":"order"})");
    }
}

TEST_F(OrderRoadThroughVenue, ImmediateAcceptanceReachesTheIpnClient) {
    answer_orders();
    road.place("A1");
    const auto accepted = road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] {
        cycle_until_answered("A1");
        road.cycle();
    });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "VA1"})});
}

TEST_F(OrderRoadThroughVenue, RefusalReachesTheIpnClientWithTheVenuesMessage) {
    answer_orders("Insufficient margin");
    road.place("A1");
    const auto rejected = road.broadcasts(events::Broadcast_OrderRejected::topic, [&] {
        cycle_until_answered("A1");
        road.cycle();
    });
    EXPECT_EQ(rejected, std::vector<std::string>{items({"A1", "1", "Insufficient margin"})});
}

// The venue's lists, read whole since a minute before the order was sent, do not hold it; or,
// where its ended orders cannot be listed (the instrument's type is unknown), its order query says
// it does not exist.
TEST(UnansweredOrder, IsAskedAboutAfterSixtySecondsAndRejectedWhenUnknown) {
    struct Case {
        const char* instrument_type;
        std::size_t history_requests_per_answer;
        std::size_t order_queries_per_answer;
    };
    for (const Case& c : {Case{"SWAP", 1, 0}, Case{"", 0, 1}}) {
        SCOPED_TRACE(c.instrument_type);
        OrderRoad road;
        // Set before the login, whose fee-rate poll reads it on the poll thread.
        road.swap->instrument_type = c.instrument_type;
        road.connect();
        road.venue_knows_no_orders();
        road.place("A1");
        road.cycle();
        road.wait_for_request("order");
        road.clock.advance(59s);
        EXPECT_TRUE(road.broadcasts(events::Broadcast_OrderRejected::topic,
                                    [&] {
                                        road.cycle();
                                        road.check_orders();
                                    })
                        .empty());
        EXPECT_EQ(road.rest_requests("/api/v5/trade/orders-pending"), 0u)
            << "not asked before the limit";

        road.clock.advance(1s);
        // The venue says three times, 2 s apart, that it does not hold the order.
        for (std::size_t answer = 1; answer <= 3; ++answer) {
            if (answer > 1) road.clock.advance(2s);
            const auto rejected = road.broadcasts(events::Broadcast_OrderRejected::topic, [&] {
                road.cycle();
                road.check_orders();
                road.cycle();
            });
            EXPECT_EQ(road.rest_requests("/api/v5/trade/orders-pending"), answer);
            EXPECT_EQ(road.rest_requests("/api/v5/trade/orders-history"),
                      answer * c.history_requests_per_answer);
            EXPECT_EQ(road.rest_requests("/api/v5/trade/order"),
                      answer * c.order_queries_per_answer);
            if (answer < 3) {
                EXPECT_TRUE(rejected.empty()) << answer;
            } else {
                EXPECT_EQ(rejected, std::vector<std::string>{items(
                                        {"A1", "2", "There is no ACK to order from exchange"})});
            }
        }
        for (const auto& request : road.venue.requests()) {
            if (request.path == "/api/v5/trade/orders-history") {
                // A minute before the order was sent, by the venue's clock.
                EXPECT_EQ(request.query,
                          "begin=1699999940000&instId=ETH-USD-SWAP&instType=SWAP&limit=100");
            }
            if (request.path == "/api/v5/trade/order") {
                EXPECT_EQ(request.query, "clOrdId=A1&instId=ETH-USD-SWAP");
            }
        }
    }
}

TEST_F(OrderRoadThroughVenue, PrivateConnectionDownRejectsPromptly) {
    road.venue.drop_connections("/ws/v5/private");
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    // The close hook clears the login and then the operative flag: wait for both, so that the
    // flag forced below is not cleared behind the test's back.
    while ((road.adapter->private_connection.is_logged_in() || road.adapter->operative.get()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    road.adapter->operative.set(true);
    road.place("A1");
    EXPECT_EQ(road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); }),
              std::vector<std::string>{
                  items({"A1", "1", "Private connection to exchange is not logged in"})});
    EXPECT_TRUE(road.requests("order").empty());
}

TEST_F(OrderRoadThroughVenue, OrderForAnotherInstrumentIsNeverSent) {
    road.add_instrument("BTC-USD-SWAP", 7);
    road.place("A1", [](Order& order) { order.instrument_id = "BTC-USD-SWAP:linear"; });
    road.place("A2");
    road.cycle();
    road.wait_for_request("order");
    const auto sent = road.requests("order");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(client_id_of(sent[0]), "A2");
}

TEST_F(OrderRoadThroughVenue, CancellationsNameTheOrderAndItsInstrument) {
    road.add_instrument("BTC-USD-SWAP", 7);
    road.add_order("A1", OrderProcessingState::active, "11");
    road.add_order("A2", OrderProcessingState::active, "", "BTC-USD-SWAP:linear");
    const auto sent = road.broadcasts(events::Broadcast_OrderCancellationRequestSent::topic, [&] {
        road.adapter->cancel_order_proc(ExternalOrderID("11"), uid(1000));
        road.adapter->cancel_order_proc(InternalOrderID("A2"), uid(1001));
    });
    EXPECT_EQ(sent, (std::vector<std::string>{uid(1000).text, uid(1001).text}));
    EXPECT_EQ(road.wait_for_request("cancel-order", 0),
              R"({"args":[{"instId":"ETH-USD-SWAP","instIdCode":10459,"ordId":"11"}],"id":")" +
                  uid(1000).text + R"(","op":"cancel-order"})");
    EXPECT_EQ(road.wait_for_request("cancel-order", 1),
              R"({"args":[{"clOrdId":"A2","instId":"BTC-USD-SWAP","instIdCode":7}],"id":")" +
                  uid(1001).text + R"(","op":"cancel-order"})");
}

// An order that names no instrument is given the one it is placed on: after a change of
// instrument its cancellation and its moves still go there, not to the new one.
TEST_F(OrderRoadThroughVenue, OrderPlacedWithoutInstrumentKeepsItsInstrumentAcrossAChange) {
    const auto other = road.add_instrument("BTC-USD-SWAP", 7);
    road.place("A1", [](Order& order) { order.instrument_id.clear(); });
    road.cycle();
    road.wait_for_request("order");
    {
        std::lock_guard lock(road.adapter->orders_mutex);
        EXPECT_EQ(road.adapter->get_order(InternalOrderID("A1"), false)->instrument_id,
                  "ETH-USD-SWAP:linear");
    }
    road.adapter->instrument.store(other);
    road.adapter->cancel_order_proc(InternalOrderID("A1"), uid(1000));
    road.adapter->move_order_proc("A1", AssetAmount(2501), "Uid00001");
    EXPECT_EQ(road.wait_for_request("cancel-order"),
              R"({"args":[{"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459}],"id":")" +
                  uid(1000).text + R"(","op":"cancel-order"})");
    const auto amend = nlohmann::json::parse(road.wait_for_request("amend-order"));
    EXPECT_EQ(amend["args"][0].value("instId", ""), "ETH-USD-SWAP");
    EXPECT_EQ(amend["args"][0].value("instIdCode", 0), 10459);
}

TEST_F(OrderRoadThroughVenue, CancellationRepliesReachTheIpnClient) {
    road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
        if (op_of(frame.text) != "cancel-order") return std::nullopt;
        const auto request = nlohmann::json::parse(frame.text);
        const std::string venue_id = request["args"][0].value("ordId", "");
        const bool known = venue_id == "11";
        return nlohmann::json{{"id", request["id"]},
                              {"op", "cancel-order"},
                              {"code", known ? "0" : "1"},
                              {"msg", ""},
                              {"data",
                               {{{"clOrdId", ""},
                                 {"ordId", venue_id},
                                 {"sCode", known ? "0" : "51400"},
                                 {"sMsg", known ? "" : "Order not exist"}}}}}
            .dump();
    });
    road.add_order("A1", OrderProcessingState::active, "11");
    road.adapter->request_cancellation(ExternalOrderID("11"), uid(1000));
    road.adapter->request_cancellation(ExternalOrderID("12"), uid(1001));
    EXPECT_TRUE(road.client->wait_for([](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_OrderCancellationRequestAccepted::topic) &&
               frame.find(items({uid(1000).text, "", "11"})) != std::string::npos;
    }));
    EXPECT_TRUE(road.client->wait_for([](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_OrderCancellationRequestRejected::topic) &&
               frame.find(items({uid(1001).text, "Order not exist"})) != std::string::npos;
    }));
}

// Cancel-all right after placements: the order the venue has not answered yet is cancelled once
// it has, and the one still queued is never sent; no cancellation reaches the venue before its
// order.
TEST_F(OrderRoadThroughVenue, CancelAllReachesAnOrderPlacedAMomentAgoOnceTheVenueHasIt) {
    road.place("A1");
    road.cycle();
    road.wait_for_request("order");
    road.place("A0");
    road.add_order("A2", OrderProcessingState::active, "22");
    road.add_order("A3", OrderProcessingState::finished, "33");
    road.add_active_order("22", "A2");
    road.add_active_order("44");
    const auto cancelled = road.broadcasts(events::Broadcast_OrderCancelled::topic, [&] {
        road.adapter->cancel_all_orders_proc();
        road.cycle();
    });
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].substr(0, cancelled[0].find(ipn::ITEM_SEPARATOR)), "A0");
    auto target_of = [&](std::size_t index) {
        const auto request = nlohmann::json::parse(road.wait_for_request("cancel-order", index));
        EXPECT_EQ(request["id"].get<std::string>().size(), 8u);
        const auto& arguments = request["args"][0];
        return arguments.contains("ordId") ? "ordId " + arguments["ordId"].get<std::string>()
                                           : "clOrdId " + arguments["clOrdId"].get<std::string>();
    };
    EXPECT_EQ(target_of(0), "ordId 22");
    EXPECT_EQ(target_of(1), "ordId 44");
    EXPECT_EQ(road.requests("cancel-order").size(), 2u);

    road.deliver(
        OrderRoad::Handler::order_reply,
        nlohmann::json{
            {"id", "R1"},
            {"op", "order"},
            {"code", "0"},
            {"msg", ""},
            {"data",
             {{{"clOrdId", "A1"}, {"ordId", "11"}, {"tag", ""}, {"sCode", "0"}, {"sMsg", ""}}}}}
            .dump());
    road.cycle();
    EXPECT_EQ(target_of(2), "clOrdId A1");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(road.requests("cancel-order").size(), 3u);
    EXPECT_EQ(road.requests("order").size(), 1u);
}

class CancelAfterPlacement : public TradingRoad {};

// A CancelOrder right after its PlaceOrder: Q1 is still queued and is never sent; S1 has gone out
// and the venue has not got to it yet, so its cancellation waits for the venue's answer and then
// follows it. Each request is answered once, accepted, and no order stays live at the venue.
TEST_F(CancelAfterPlacement, NeverReachesTheVenueBeforeItsOrder) {
    road.venue.hold_frames(
        [](const test::OkxFrame& frame) { return op_of(frame.text) == "order"; });
    road.place("S1");
    road.cycle();
    road.wait_for_request("order");
    road.place("Q1");
    const auto frames = road.frames_during([&] {
        test::cancel_order(*road.adapter, "Q1", "CQ");
        test::cancel_order(*road.adapter, "S1", "CS");
        EXPECT_EQ(test::waiting_cancellations(*road.adapter), 1u);
        road.cycle();
        EXPECT_TRUE(road.requests("cancel-order").empty());
        EXPECT_EQ(road.venue.handle_held_frames(), 1u);
        cycle_until([&] { return status_of("S1") == OrderStatus::cancelled; });
        road.cycle();
    });
    EXPECT_EQ(road.requests("order").size(), 1u);
    ASSERT_EQ(road.requests("cancel-order").size(), 1u);
    EXPECT_EQ(client_id_of(road.requests("cancel-order")[0]), "S1");
    EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderCancellationRequestAccepted::topic),
              (std::vector<std::string>{items({"CQ", "Q1", ""}),
                                        items({"CS", "S1", "600000000000000001"})}));
    EXPECT_TRUE(
        test::payloads(frames, events::Broadcast_OrderCancellationRequestRejected::topic).empty());
    const auto cancelled = test::payloads(frames, events::Broadcast_OrderCancelled::topic);
    ASSERT_EQ(cancelled.size(), 2u);
    EXPECT_EQ(cancelled[0], items({"Q1", "0.00000000", "nan", "0", "0.00000000", "0.00000000", "2",
                                   Server::CANCELLED_UNSENT}));
    EXPECT_EQ(cancelled[1].rfind(items({"S1"}), 0), 0u) << cancelled[1];
    EXPECT_TRUE(road.venue.live_orders().empty());
}

TEST_F(OrderRoadThroughVenue, MovingSendsTheUidAsReqIdAndEndsWithTheVenuesAnswer) {
    std::atomic<bool> refuse{false};
    road.venue.set_frame_script(
        [&refuse](const test::OkxFrame& frame) -> std::optional<std::string> {
            if (op_of(frame.text) != "amend-order") return std::nullopt;
            const auto request = nlohmann::json::parse(frame.text);
            const auto& arguments = request["args"][0];
            return nlohmann::json{{"id", request["id"]},
                                  {"op", "amend-order"},
                                  {"code", refuse ? "1" : "0"},
                                  {"msg", ""},
                                  {"data",
                                   {{{"clOrdId", arguments["clOrdId"]},
                                     {"ordId", "11"},
                                     {"reqId", arguments["reqId"]},
                                     {"sCode", refuse ? "51503" : "0"},
                                     {"sMsg", refuse ? "Order does not exist" : ""}}}}}
                .dump();
        });
    auto order = road.add_order("A1", OrderProcessingState::active, "11");
    auto move = [&](std::uint64_t request_uid) {
        AssetAmount from;
        {
            // The private connection's thread writes the order under this lock.
            std::lock_guard lock(road.adapter->orders_mutex);
            from = order->price;
        }
        auto request = std::make_shared<OrderMovingRequest>(
            OrderMovingRequest{uid(request_uid), order, from, AssetAmount(2499)});
        road.adapter->report_order_moving_initiated(request);
        road.adapter->move_order_proc("A1", request->to_price, request->uid.text);
        return request;
    };
    auto first = move(4000000000000ULL);
    EXPECT_EQ(with_request_id(road.wait_for_request("amend-order"), 16),
              R"({"args":[{"clOrdId":"A1","instId":"ETH-USD-SWAP","instIdCode":10459,)"
              R"("newPx":"2499","reqId":")" +
                  first->uid.text + R"("}],"id":"ID","op":"amend-order"})");
    EXPECT_TRUE(road.client->wait_for_topic(events::Broadcast_OrderMovingSucceed::topic));
    EXPECT_FALSE(road.adapter->get_moving_request(first->uid));

    refuse = true;
    auto second = move(4000000000001ULL);
    EXPECT_TRUE(road.client->wait_for([](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_OrderMovingFailed::topic) &&
               frame.find("Order does not exist") != std::string::npos;
    }));
    EXPECT_TRUE(road.client->wait_for_topic(events::Broadcast_AmendOrderFailed::topic));
    EXPECT_FALSE(road.adapter->get_moving_request(second->uid));
    // Nothing is left pending, so the same target may be tried again.
    EXPECT_FALSE(road.adapter->get_moving_request(order->internal_order_id, AssetAmount(2499)));
}

// On an instrument whose tick is 1e-10, an order and a move reach the venue at the prices given.
TEST_F(OrderRoadThroughVenue, PricesOnAFineTickReachTheVenueWhole) {
    auto fine = std::make_shared<Instrument>("PEPE-USDT-SWAP:linear", "PEPE-USDT-SWAP", 1e-10, 1,
                                             ContractType::linear, "USDT");
    fine->instrument_code = 20001;
    {
        std::lock_guard lock(road.adapter->instruments_mutex);
        road.adapter->instruments.insert(fine);
    }
    road.adapter->instrument.store(fine);
    test::place_order_priced(*road.adapter, "F1", fine->id, "0.0000123456");
    road.cycle();
    EXPECT_EQ(with_request_id(road.wait_for_request("order"), 32),
              R"({"args":[{"clOrdId":"F1","instId":"PEPE-USDT-SWAP","instIdCode":20001,)"
              R"("ordType":"limit","px":"0.0000123456","reduceOnly":false,"side":"buy",)"
              R"("sz":"2.00000000","tdMode":"cross"}],"id":"ID","op":"order"})");

    auto order = road.add_order("F2", OrderProcessingState::active, "12", fine->id);
    AssetAmount from;
    {
        std::lock_guard lock(road.adapter->orders_mutex);
        from = order->price;
    }
    auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid(4000000000000ULL), order, from, AssetAmount(0.0000123457)});
    road.adapter->report_order_moving_initiated(request);
    road.adapter->move_order_proc("F2", request->to_price, request->uid.text);
    EXPECT_EQ(with_request_id(road.wait_for_request("amend-order"), 16),
              R"({"args":[{"clOrdId":"F2","instId":"PEPE-USDT-SWAP","instIdCode":20001,)"
              R"("newPx":"0.0000123457","reqId":")" +
                  request->uid.text + R"("}],"id":"ID","op":"amend-order"})");
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
