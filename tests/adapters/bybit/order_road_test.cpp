// The order road against the local Bybit venue: the exact requests the trade channel receives,
// and what an IPN client hears of the venue's replies and of the order stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bybit_fixture.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/broadcast_markers.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using AssetAmount = adapters::Server::AssetAmount;

const std::string ETH_LINEAR = "ETHUSDT:linear";
const std::string TRADE_DOWN = adapters::BybitServer::TRADE_NOT_AUTHENTICATED;

std::string event_items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

std::string trade_op_of(const std::string& text) {
    const auto request = nlohmann::json::parse(text, nullptr, false);
    return request.is_object() ? request.value("op", "") : "";
}

class BybitOrderRoad : public ::testing::Test {
protected:
    explicit BybitOrderRoad(const std::string& ticker = ETH_LINEAR)
        : harness(R"("ticker": ")" + ticker + R"(")") {}

    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        client = harness.ready_client();
    }

    // A PlaceOrder as the core receives it: a limit buy of 2 at 2500.5 unless changed.
    void place(const std::string& id, const std::function<void(Order&)>& change = {}) {
        place_order(*harness.adapter, id, ETH_LINEAR, change);
    }

    std::shared_ptr<Order> order(const std::string& id) {
        return harness.adapter->get_order(InternalOrderID(id), false);
    }

    // The trade channel's requests of `op` the venue received.
    std::vector<std::string> requests(const std::string& op) const {
        std::vector<std::string> texts;
        for (const auto& frame : harness.venue.frames(TRADE_PATH)) {
            if (trade_op_of(frame.text) == op) texts.push_back(frame.text);
        }
        return texts;
    }

    // The next request of `op` after `skip` earlier ones, cycling the worker until it comes.
    std::string wait_for_request(const std::string& op, std::size_t skip = 0) {
        std::string found;
        const bool came = harness.cycle_until([&] {
            const auto texts = requests(op);
            if (texts.size() <= skip) return false;
            found = texts[skip];
            return true;
        });
        if (!came) throw std::runtime_error("the venue received no \"" + op + "\" request");
        return found;
    }

    // The payloads of `topic` the client receives while `action` runs.
    std::vector<std::string> broadcasts(std::uint16_t topic, const std::function<void()>& action) {
        return payloads(markers.frames_during(*harness.adapter, *client, action), topic);
    }

    // Waits, cycling, for a frame of `topic` holding `payload`.
    bool hears(std::uint16_t topic, const std::string& payload) {
        return test::hears(harness, *client, topic, payload);
    }

    // Waits until the trade channel has closed and the adapter has taken note.
    void drop_trade_channel() {
        harness.venue.drop_connections(TRADE_PATH);
        ASSERT_TRUE(harness.cycle_until(
            [&] { return !harness.adapter->trade_ready && !harness.adapter->operative.get(); }));
        // Held closed: the running step would open it again at once.
        harness.venue.set_auth_mode(BybitVenue::AuthMode::ignore, TRADE_PATH);
        harness.adapter->operative.set(true);
    }

    std::string timestamp() const {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(harness.now().time_since_epoch())
                .count());
    }

    BybitHarness harness;
    std::unique_ptr<IpnTestClient> client;
    BroadcastMarkers markers;
};

TEST_F(BybitOrderRoad, PlaceOrderIsSentAsTheExactCreateRequest) {
    place("A1", [](Order& order) { order.reduce_only = true; });
    EXPECT_EQ(wait_for_request("order.create"),
              R"({"args":[{"category":"linear","orderLinkId":"A1","orderType":"Limit",)"
              R"("price":"2500.50000000","qty":"2.00000000","reduceOnly":true,"side":"Buy",)"
              R"("symbol":"ETHUSDT"}],"header":{"X-BAPI-TIMESTAMP":")" +
                  timestamp() + R"("},"op":"order.create","reqId":"A1"})");
}

TEST_F(BybitOrderRoad, RefusedCreateRejectsWithTheVenuesText) {
    harness.venue.refuse_trade_requests("order.create", 110007, "ab not enough for new order");
    place("A1");
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      event_items({"A1", "1", "ab not enough for new order"})));
}

TEST_F(BybitOrderRoad, AcceptedOnlyFromTheOrderStreamWithBybitsId) {
    place("A1");
    std::string venue_id;
    ASSERT_TRUE(harness.cycle_until([&] {
        std::lock_guard lock(harness.adapter->orders_mutex);
        const auto placed = order("A1");
        if (!placed) return false;
        venue_id = placed->external_order_id.value;
        return !venue_id.empty();
    }));
    EXPECT_EQ(harness.venue.orders().at(0).order_id, venue_id);
    EXPECT_TRUE(
        broadcasts(events::Broadcast_OrderAccepted::topic, [&] { harness.cycle(3); }).empty());
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        EXPECT_EQ(order("A1")->processing_state, OrderProcessingState::sent);
    }

    BybitOrderRecord record;
    record.order_id = venue_id;
    record.order_link_id = "A1";
    record.price = "2500.5";
    record.qty = "2";
    ASSERT_EQ(harness.venue.push_order_records({record, record}), 1u);
    EXPECT_TRUE(hears(events::Broadcast_OrderAccepted::topic, event_items({"A1", venue_id})));
    EXPECT_TRUE(
        broadcasts(events::Broadcast_OrderAccepted::topic, [&] { harness.cycle(3); }).empty());
}

// A robot's mistake: a second PlaceOrder naming the id of a live order. It is refused at the door,
// nothing of it reaches the venue, and the first order's fill still reaches the robot.
TEST_F(BybitOrderRoad, ASecondPlacementWithALiveOrdersIdIsRefusedAndTheFirstIsUntouched) {
    harness.venue.enable_order_stream(true);
    place("A1");
    ASSERT_TRUE(hears(events::Broadcast_OrderAccepted::topic, event_items({"A1"})));
    place("A1", [](Order& order) { order.price.value = 2400; });
    EXPECT_TRUE(
        hears(events::Broadcast_OrderRejected::topic,
              event_items({"A1", "1", "Internal order id <A1> is in use by another order"})));
    harness.cycle(3);
    EXPECT_EQ(requests("order.create").size(), 1u);
    ASSERT_EQ(harness.venue.orders().size(), 1u);
    EXPECT_EQ(harness.venue.orders().front().price, "2500.5");

    ASSERT_TRUE(harness.venue.fill_order_at_venue("A1"));
    EXPECT_TRUE(harness.cycle_until(
        [&] { return heard_order_status(*client, "A1", OrderStatus::filled, 10ms); }));
    std::lock_guard lock(harness.adapter->orders_mutex);
    EXPECT_EQ(order("A1")->status, OrderStatus::filled);
    EXPECT_EQ(order("A1")->price.value, 2500.5);
}

TEST_F(BybitOrderRoad, OrderForAnotherInstrumentIsRefusedAndNeverSent) {
    place("A1", [](Order& order) { order.instrument_id = "BTCUSDT:linear"; });
    place("A2");
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      event_items({"A1", "1",
                                   "Order is for instrument <BTCUSDT:linear> while the current "
                                   "instrument is <ETHUSDT:linear>"})));
    wait_for_request("order.create");
    const auto sent = requests("order.create");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0])["reqId"], "A2");
}

TEST_F(BybitOrderRoad, TradeChannelDownRefusesEveryRequestPromptly) {
    drop_trade_channel();
    place("A1");
    EXPECT_EQ(broadcasts(events::Broadcast_OrderRejected::topic, [&] { harness.cycle(); }),
              std::vector<std::string>{event_items({"A1", "1", TRADE_DOWN})});

    add_order(*harness.adapter, "A2", OrderProcessingState::active, "22", ETH_LINEAR,
              harness.now());
    try {
        harness.adapter->move_order_proc("A2", AssetAmount(2499), uid(4000).text);
        ADD_FAILURE() << "the move was not refused";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(std::string(e.what()), TRADE_DOWN);
    }
    EXPECT_EQ(broadcasts(
                  events::Broadcast_OrderCancellationRequestRejected::topic,
                  [&] { harness.adapter->request_cancellation(InternalOrderID("A2"), uid(4001)); }),
              std::vector<std::string>{event_items({uid(4001).text, TRADE_DOWN})});
    for (const char* op : {"order.create", "order.amend", "order.cancel"}) {
        EXPECT_TRUE(requests(op).empty()) << op;
    }
}

TEST_F(BybitOrderRoad, MovesEndWithTheOrderStreamOrTheVenuesRefusal) {
    place("A1");
    ASSERT_TRUE(harness.cycle_until([&] { return !harness.venue.orders().empty(); }));
    add_order(*harness.adapter, "B1", OrderProcessingState::active, "77", "BTCUSDT:linear",
              harness.now());
    auto move = [&](const std::string& id, std::uint64_t request_uid) {
        std::shared_ptr<Order> target;
        AssetAmount from;
        {
            // The trade connection's thread writes the orders under this lock.
            std::lock_guard lock(harness.adapter->orders_mutex);
            target = order(id);
            from = target->price;
        }
        auto request = std::make_shared<adapters::OrderMovingRequest>(
            adapters::OrderMovingRequest{uid(request_uid), target, from, AssetAmount(2499)});
        harness.adapter->report_order_moving_initiated(request);
        harness.adapter->move_order_proc(id, request->to_price, request->uid.text);
        return request;
    };

    const auto taken = move("A1", 4000000000000ULL);
    EXPECT_EQ(wait_for_request("order.amend"),
              R"({"args":[{"category":"linear","orderLinkId":"A1","price":"2499.00000000",)"
              R"("symbol":"ETHUSDT"}],"header":{"X-BAPI-TIMESTAMP":")" +
                  timestamp() + R"("},"op":"order.amend","reqId":")" + taken->uid.text + R"("})");
    BybitOrderRecord record;
    record.order_id = harness.venue.orders().at(0).order_id;
    record.order_link_id = "A1";
    record.price = "2499";
    record.qty = "2";
    harness.venue.push_order_records({record});
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingSucceed::topic, event_items({"A1"})));
    EXPECT_FALSE(harness.adapter->get_moving_request(taken->uid));
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        EXPECT_EQ(order("A1")->price.value, 2499);
    }

    // The venue holds no order "B1": the amend, named by the order's own instrument, is refused.
    const auto refused = move("B1", 4000000000001ULL);
    EXPECT_EQ(nlohmann::json::parse(wait_for_request("order.amend", 1))["args"][0]["symbol"],
              "BTCUSDT");
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingFailed::topic,
                      "order not exists or too late to replace"));
    EXPECT_FALSE(harness.adapter->get_moving_request(refused->uid));

    // A refusal of the move the stream concluded is not sent: the move has had its one answer.
    ConsoleCapture console;
    EXPECT_TRUE(broadcasts(events::Broadcast_OrderMovingFailed::topic, [&] {
                    harness.adapter->answer_order_request(
                        {.kind = adapters::bybit::TradeAnswerKind::amendment_refused,
                         .message = "too late to replace",
                         .request_id = taken->uid.text,
                         .request = taken->uid});
                }).empty());
    EXPECT_TRUE(console.contains("Moving attempt <" + taken->uid.text +
                                 "> is not pending: its answer <refused: too late to replace> is "
                                 "not sent"))
        << console.text();
}

TEST_F(BybitOrderRoad, CancellationRepliesReachTheIpnClient) {
    harness.venue.enable_order_stream(true);
    place("A1");
    ASSERT_TRUE(hears(events::Broadcast_OrderAccepted::topic, event_items({"A1"})));
    const std::string venue_id = harness.venue.orders().at(0).order_id;
    harness.adapter->request_cancellation(InternalOrderID("A1"), uid(1000));
    EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestAccepted::topic,
                      event_items({uid(1000).text, "A1", venue_id})));
    EXPECT_EQ(wait_for_request("order.cancel"),
              R"({"args":[{"category":"linear","orderLinkId":"A1","symbol":"ETHUSDT"}],)"
              R"("header":{"X-BAPI-TIMESTAMP":")" +
                  timestamp() + R"("},"op":"order.cancel","reqId":")" + uid(1000).text + R"("})");

    harness.venue.refuse_trade_requests("order.cancel", 110001, "order not exists or too late");
    harness.adapter->request_cancellation(ExternalOrderID("99"), uid(1001));
    EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestRejected::topic,
                      event_items({uid(1001).text, "order not exists or too late"})));
}

// A CancelOrder right after its PlaceOrder: Q1 is still queued and is never sent; S1 has gone out
// and the venue has not got to it yet, so its cancellation waits for the order's record and then
// follows it. Each request is answered once, accepted, and no order stays live at the venue.
TEST_F(BybitOrderRoad, ACancellationNeverReachesTheVenueBeforeItsOrder) {
    harness.venue.enable_order_stream(true);
    harness.venue.hold_frames(
        [](const VenueFrame& frame) { return trade_op_of(frame.text) == "order.create"; });
    place("S1");
    wait_for_request("order.create");
    place("Q1");
    EXPECT_TRUE(cancelled_right_after_placing(
        harness, harness.venue, *harness.adapter, *client,
        [&] { return requests("order.cancel").size(); },
        [&] { return harness.venue.orders().at(0).order_id; }));
    EXPECT_EQ(requests("order.create").size(), 1u);
    ASSERT_EQ(harness.venue.orders().size(), 1u);
    EXPECT_EQ(harness.venue.orders()[0].order_status, "Cancelled");
}

// One frame: a record of an unknown order, Bybit's documented pair of "Filled" records, an
// unfilled cancellation with an empty "avgPrice", a record without "cumExecFee" and one after it.
TEST_F(BybitOrderRoad, OrderStreamEndsEachOrderOnceAndOutlivesABadRecord) {
    for (const char* id : {"A1", "A2", "A3", "A4"}) {
        add_order(*harness.adapter, id, OrderProcessingState::active, std::string("V") + id,
                  ETH_LINEAR, harness.now());
    }
    auto record = [](const std::string& id, const std::string& status) {
        BybitOrderRecord made;
        made.order_id = "V" + id;
        made.order_link_id = id;
        made.price = "2500.5";
        made.qty = "2";
        made.order_status = status;
        return made;
    };
    auto filled = record("A1", "Filled");
    filled.cum_exec_qty = "2";
    filled.avg_price = "2500.5";
    filled.cum_exec_fee = "0.5";
    filled.closed_pnl = "1";
    auto filled_again = filled;
    filled_again.cancel_type = "CancelByUser";
    auto cancelled = record("A2", "Cancelled");
    cancelled.cancel_type = "CancelByUser";
    auto broken = bybit_order_record(record("A3", "Filled"));
    broken.erase("cumExecFee");
    auto data = nlohmann::ordered_json::array(
        {bybit_order_record(record("Z9", "Filled")), bybit_order_record(filled),
         bybit_order_record(filled_again), bybit_order_record(cancelled), broken,
         bybit_order_record(record("A4", "Cancelled"))});
    ASSERT_EQ(harness.venue.push_order_data(data.dump()), 1u);
    auto post_only = record("A4", "Cancelled");
    post_only.reject_reason = "EC_PostOnlyWillTakeLiquidity";
    ASSERT_EQ(harness.venue.push_order_records({post_only}), 1u);

    EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, event_items({"A2"})));
    EXPECT_TRUE(hears(events::Broadcast_OrderCancelled::topic, event_items({"A4"})));
    harness.cycle(3);
    auto cancellations = [&](const std::string& id) {
        return client->count([&](const std::string& frame) {
            return has_topic(frame, events::Broadcast_OrderCancelled::topic) &&
                   frame.find(id + ipn::ITEM_SEPARATOR) != std::string::npos;
        });
    };
    EXPECT_EQ(cancellations("A1"), 0u);
    EXPECT_EQ(cancellations("A2"), 1u);
    EXPECT_EQ(cancellations("A4"), 1u);

    std::lock_guard lock(harness.adapter->orders_mutex);
    const auto a1 = order("A1");
    EXPECT_EQ(a1->status, OrderStatus::filled);
    EXPECT_EQ(a1->fee.value, 0.5);
    EXPECT_EQ(a1->pnl.value, 1.5);
    const auto a2 = order("A2");
    EXPECT_EQ(a2->status, OrderStatus::cancelled);
    EXPECT_EQ(a2->cancellation_reason, OrderCancellationReason::user_request);
    EXPECT_EQ(a2->filled_quantity.value, 0);
    EXPECT_EQ(order("A3")->status, OrderStatus::live);
    EXPECT_EQ(order("A4")->cancellation_reason,
              OrderCancellationReason::participate_do_not_initiate);
}

const std::string PEPE_LINEAR = "PEPEUSDT:linear";

// The venue lists a contract whose tick is 1e-10, and the adapter trades it.
class BybitFineTickRoad : public BybitOrderRoad {
protected:
    BybitFineTickRoad() : BybitOrderRoad(PEPE_LINEAR) {
        auto linear = harness.venue.instruments("linear");
        linear.push_back(
            {"PEPEUSDT", "LinearPerpetual", "PEPE", "USDT", "USDT", "0.0000000001", "1", "1"});
        harness.venue.set_instruments("linear", linear);
    }
};

TEST_F(BybitFineTickRoad, PricesOnTheTickReachTheVenueWhole) {
    place_order_priced(*harness.adapter, "A1", PEPE_LINEAR, "0.0000123456");
    EXPECT_EQ(wait_for_request("order.create"),
              R"({"args":[{"category":"linear","orderLinkId":"A1","orderType":"Limit",)"
              R"("price":"0.0000123456","qty":"2.00000000","reduceOnly":false,"side":"Buy",)"
              R"("symbol":"PEPEUSDT"}],"header":{"X-BAPI-TIMESTAMP":")" +
                  timestamp() + R"("},"op":"order.create","reqId":"A1"})");

    const auto moved = add_order(*harness.adapter, "A2", OrderProcessingState::active, "77",
                                 PEPE_LINEAR, harness.now());
    AssetAmount from;
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        from = moved->price;
    }
    auto request = std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
        uid(4000000000000ULL), moved, from, AssetAmount(0.0000123457)});
    harness.adapter->report_order_moving_initiated(request);
    harness.adapter->move_order_proc("A2", request->to_price, request->uid.text);
    EXPECT_EQ(wait_for_request("order.amend"),
              R"({"args":[{"category":"linear","orderLinkId":"A2","price":"0.0000123457",)"
              R"("symbol":"PEPEUSDT"}],"header":{"X-BAPI-TIMESTAMP":")" +
                  timestamp() + R"("},"op":"order.amend","reqId":")" + request->uid.text + R"("})");
}

}  // namespace
}  // namespace tavro::test
