/*
 * Delivers the venue's answers to order, amend and cancel requests to the adapter's handlers, then
 * checks the stored order, the pending moves and the IPN broadcasts. An order reply normally
 * changes only the order and leaves the broadcast to the next worker cycle, while amend and cancel
 * replies are broadcast during delivery. A reply finds its target by an id: the client order id
 * for an order, the move's uid for an amendment, the top-level id for a cancellation. A test
 * therefore adds the order, starts the move or tracks the request before it delivers the answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <stdexcept>

#include "adapters/okx/okx_json.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "order_fixtures.hpp"
#include "order_road_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using Handler = OrderRoad::Handler;

// The fixtures carry an empty clOrdId, which is replaced by the test's own so that the reply
// matches an order added under it. The search text includes the space after the colon, so the
// fixtures must keep that spacing.
std::string order_reply(const std::string& name, const std::string& client_id) {
    return replaced(test::read_fixture("okx", name), R"("clOrdId": "")",
                    R"("clOrdId": ")" + client_id + "\"");
}

class OrderReply : public ::testing::Test {
protected:
    OrderRoad road;
};

TEST_F(OrderReply, AcceptanceStoresTheVenueIdAndTheWorkerReportsIt) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    // Time moves on between adding the order and the reply, so the check of update_time below
    // shows that the reply sets it.
    road.clock.advance(5s);
    road.deliver(Handler::order_reply, order_reply("ws_order_reply_success.json", "A1"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::accepted);
    EXPECT_EQ(order->external_order_id.value, "12345689");
    EXPECT_EQ(order->update_time, road.clock.now());

    // Acceptance takes two steps: delivery leaves the order `accepted`, then the next cycle
    // broadcasts that and makes it `active`.
    const auto accepted =
        road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] { road.cycle(); });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "12345689"})});
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
}

TEST_F(OrderReply, AcceptanceOfAnActiveOrderOnlyStoresTheIdAndTime) {
    // The order starts with the venue id "old", so the check below shows that the reply overwrites
    // an id already stored. The state does not go back to `accepted`, and the cycle has nothing to
    // report.
    auto order = road.add_order("A1", OrderProcessingState::active, "old");
    road.deliver(Handler::order_reply, order_reply("ws_order_reply_success.json", "A1"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
    EXPECT_EQ(order->external_order_id.value, "12345689");
    EXPECT_EQ(road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] { road.cycle(); }).size(),
              0u);
}

TEST_F(OrderReply, RefusalRejectsWithTheVenuesMessage) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    // A target price is set beforehand to show that a refusal clears it to NaN.
    order->moving_price.value = 2500;
    road.deliver(Handler::order_reply, order_reply("ws_order_reply_failure.json", "A1"));
    EXPECT_EQ(order->status, OrderStatus::rejected);
    EXPECT_EQ(order->rejection_reason, OrderRejectionReason::refused);
    EXPECT_TRUE(std::isnan(order->moving_price.value));

    const auto rejected =
        road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); });
    // The middle field is 1 for a refusal by the venue; the test of an order that never got its
    // answer expects 2 there.
    EXPECT_EQ(rejected, std::vector<std::string>{items({"A1", "1", "not exist"})});
}

TEST_F(OrderReply, RefusalWithoutMessageKeepsTheNote) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    order->note = "earlier";
    // An empty sMsg must not wipe out a note that already says something.
    road.deliver(Handler::order_reply, replaced(order_reply("ws_order_reply_failure.json", "A1"),
                                                R"("sMsg": "not exist")", R"("sMsg": "")"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::rejected);
    EXPECT_EQ(order->note, "earlier");
}

TEST_F(OrderReply, LateRefusalOfAnOrderAlreadyRejectedIsNotReportedAgain) {
    road.add_order("A1", OrderProcessingState::sent);
    // This leaves the order rejected for want of an answer. The first cycle reports that, so the
    // venue's own refusal, arriving later, must not produce a second report.
    road.ask_until_rejected();
    EXPECT_EQ(
        road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); }),
        std::vector<std::string>{items({"A1", "2", "There is no ACK to order from exchange"})});
    road.deliver(Handler::order_reply, order_reply("ws_order_reply_failure.json", "A1"));
    EXPECT_TRUE(
        road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); }).empty());
}

TEST_F(OrderReply, LateAcceptanceOfAnOrderRejectedForWantOfItTakesTheOrderBack) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    road.ask_until_rejected();
    // Lets the rejection go out first, so the acceptance below has to revive an order already
    // reported as rejected.
    road.cycle();
    ASSERT_EQ(order->status, OrderStatus::rejected);
    // No cycle runs inside this capture: unlike an ordinary acceptance, this one is broadcast
    // during delivery, and the order goes straight to `active`.
    const auto accepted = road.broadcasts(events::Broadcast_OrderAccepted::topic, [&] {
        road.deliver(Handler::order_reply, order_reply("ws_order_reply_success.json", "A1"));
    });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "12345689"})});
    EXPECT_EQ(order->status, OrderStatus::live);
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
    EXPECT_EQ(order->rejection_reason, OrderRejectionReason::none);
}

TEST_F(OrderReply, ReplyForAnOrderNotPlacedHereChangesNothing) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    // Cleared so that any touch by the replies below would show.
    order->changed = false;
    road.deliver(Handler::order_reply, order_reply("ws_order_reply_success.json", "B7"));
    // The fixture as it stands has an empty client id, which must match no order either.
    road.deliver(Handler::order_reply, test::read_fixture("okx", "ws_order_reply_success.json"));
    EXPECT_EQ(order->processing_state, OrderProcessingState::sent);
    EXPECT_EQ(order->external_order_id.value, "");
    EXPECT_FALSE(order->changed);
}

TEST_F(OrderReply, RequestRefusedAsAWholeIsJournalledAndTheConnectionKept) {
    road.add_order("A1", OrderProcessingState::sent);
    std::vector<std::string> records;
    records = road.broadcasts(events::Broadcast_JournalRecord::topic, [&] {
        // A refusal of the whole request is a valid reply, not a parse error, so the handler
        // returns normally and leaves one journal record with the venue's code and message.
        EXPECT_NO_THROW(road.deliver(
            Handler::order_reply, test::read_fixture("okx", "ws_order_reply_format_error.json")));
    });
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    EXPECT_NE(records[0].find("[=code|60013=]"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("[=msg|Invalid args=]"), std::string::npos) << records[0];
    EXPECT_EQ(records[0].back(), '2');
}

TEST_F(OrderReply, CodeThatIsNotAnIntegerInAStringIsAParseError) {
    road.add_order("A1", OrderProcessingState::sent);
    const std::string reply = order_reply("ws_order_reply_success.json", "A1");
    // The code must be a string holding a JSON integer. A bare 0 is no string, and "00" has a
    // leading zero, which JSON numbers do not allow.
    EXPECT_THROW(
        road.deliver(Handler::order_reply, replaced(reply, R"("code": "0")", R"("code": 0)")),
        simdjson::simdjson_error);
    EXPECT_THROW(
        road.deliver(Handler::order_reply, replaced(reply, R"("code": "0")", R"("code": "00")")),
        simdjson::simdjson_error);
}

class AmendReply : public ::testing::Test {
protected:
    // A moving attempt of order A1 as the core starts one, pending until the venue answers.
    std::shared_ptr<OrderMovingRequest> pending_move(double to_price) {
        // Each call generates its own uid, so two moves of the same order can be pending side by
        // side and be answered separately.
        auto request = std::make_shared<OrderMovingRequest>(
            OrderMovingRequest{uid::generate(), order, order->price, AssetAmount(to_price)});
        road.adapter->report_order_moving_initiated(request);
        return request;
    }

    std::string reply(const std::string& name, const std::string& request_id) {
        // Two replacements are chained: order_reply fills in the client id, then the fixture's
        // request id gives way to the move's uid, by which the handler finds the move.
        return replaced(order_reply(name, "A1"), R"("reqId": "b12344")",
                        R"("reqId": ")" + request_id + "\"");
    }

    // Declared before `order`, whose initializer calls it.
    OrderRoad road;
    std::shared_ptr<Order> order =
        road.add_order("A1", OrderProcessingState::active, "2510789768709120");
};

TEST_F(AmendReply, EachElementIsReportedInOrderBeforeItsMovesEnd) {
    const auto first = pending_move(2501);
    const auto second = pending_move(2502);
    const auto element = [](const std::string& request_id, const std::string& code,
                            const std::string& message) {
        return R"({"clOrdId":"A1","ordId":"11","reqId":")" + request_id + R"(","sCode":")" + code +
               R"(","sMsg":")" + message + R"("})";
    };
    // The top-level code "2" does not decide the outcome of the elements. Each is judged by its
    // own sCode: "0" makes the first move succeed, "51503" makes the second fail.
    const std::string two = R"({"id":"1512","op":"amend-order","code":"2","msg":"","data":[)" +
                            element(first->uid.text, "0", "") + "," +
                            element(second->uid.text, "51503", "order not exist") + "]}";
    const auto frames = road.frames_during([&] { road.deliver(Handler::amend_reply, two); });
    // Both frames of the first element come before those of the second, and within an element the
    // amend result precedes the end of the move. Sending all amend results first would fail here.
    // This array hides the fixture's member of the same name.
    const std::uint16_t order[] = {
        events::Broadcast_AmendOrderSucceed::topic, events::Broadcast_OrderMovingSucceed::topic,
        events::Broadcast_AmendOrderFailed::topic, events::Broadcast_OrderMovingFailed::topic};
    ASSERT_EQ(frames.size(), std::size(order));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(test::has_topic(frames[i], order[i])) << i << ": " << frames[i];
    }
    EXPECT_EQ(test::payloads(frames, events::Broadcast_AmendOrderSucceed::topic),
              std::vector<std::string>{items({"A1", "11", first->uid.text})});
    EXPECT_EQ(test::payloads(frames, events::Broadcast_AmendOrderFailed::topic),
              std::vector<std::string>{items({"A1", "11", second->uid.text, "order not exist"})});
}

// A move is answered once: the venue's answer that comes after the move was concluded, by a
// check of its order once the answer was taken as lost, is only noted on the console.
TEST_F(AmendReply, AnAnswerToAMoveConcludedAlreadyIsNotSent) {
    struct Case {
        const char* fixture;
        std::string answer;
    };
    for (const Case& c : {Case{"ws_amend_reply_success.json", "succeeded"},
                          Case{"ws_amend_reply_failure.json", "refused: order not exist"}}) {
        const auto request = pending_move(2501);
        // Concludes the move before the venue answers it. This also frees the target price, so the
        // second case can start a move to 2501 again.
        road.adapter->report_order_moving_failed(
            request, "Order could not be checked at exchange: the move's answer was lost");
        // Capture starts only now, so the console text holds what the late answer causes and not
        // the conclusion above.
        test::ConsoleCapture console;
        const auto frames = road.frames_during(
            [&] { road.deliver(Handler::amend_reply, reply(c.fixture, request->uid.text)); });
        // The streamed message is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(frames.empty()) << c.fixture << ": " << frames.front();
        EXPECT_TRUE(console.contains("Moving attempt <" + request->uid.text +
                                     "> is not pending: its answer <" + c.answer + "> is not sent"))
            << console.text();
    }
}

TEST_F(AmendReply, SuccessEndsThePendingMove) {
    const auto request = pending_move(2501);
    const auto succeeded = road.broadcasts(events::Broadcast_OrderMovingSucceed::topic, [&] {
        road.deliver(Handler::amend_reply, reply("ws_amend_reply_success.json", request->uid.text));
    });
    EXPECT_EQ(succeeded.size(), 1u);
    // A pending move can be looked up by its uid and by its order with the target price; both
    // lookups must come up empty once it has ended.
    EXPECT_FALSE(road.adapter->get_moving_request(request->uid));
    EXPECT_FALSE(road.adapter->get_moving_request(order->internal_order_id, AssetAmount(2501)));
}

TEST_F(AmendReply, FailureEndsThePendingMoveWithTheVenuesReason) {
    const auto request = pending_move(2501);
    const auto failed = road.broadcasts(events::Broadcast_OrderMovingFailed::topic, [&] {
        road.deliver(Handler::amend_reply, reply("ws_amend_reply_failure.json", request->uid.text));
    });
    ASSERT_EQ(failed.size(), 1u);
    // Payload fields are separated by the character 0x1F, so the text after the last one is the
    // reason.
    EXPECT_EQ(failed[0].substr(failed[0].rfind('\x1F') + 1), "order not exist");
    EXPECT_FALSE(road.adapter->get_moving_request(request->uid));
    // The same target may be tried again.
    EXPECT_NO_THROW(pending_move(2501));
}

TEST_F(AmendReply, RequestIdThatIsNoPendingMoveChangesNothing) {
    const auto request = pending_move(2501);
    // The ids tried are a neighbouring uid with no move, the fixture's own id, a text with a dash
    // and a space, and the right uid with "00" in front. The last shows that leading zeros are not
    // ignored when ids are matched.
    const std::string other = uid(request->uid.value + 1).text;
    for (const std::string& request_id :
         {other, std::string("b12344"), std::string("b-1 x"), "00" + request->uid.text}) {
        const auto frames = road.frames_during([&] {
            EXPECT_NO_THROW(road.deliver(Handler::amend_reply,
                                         reply("ws_amend_reply_success.json", request_id)));
        });
        EXPECT_TRUE(frames.empty()) << request_id << ": " << frames.front();
    }
    // The move is still waiting, so its real answer can end it later.
    EXPECT_TRUE(road.adapter->get_moving_request(request->uid));
}

class CancelReply : public ::testing::Test {
protected:
    // The request of that id, pending as a CancelOrder leaves it.
    void pending(const std::string& request_text) {
        // The uid is set from text rather than generated because it has to equal the id written in
        // the reply, such as "1514".
        uid request;
        request.set_string_value(request_text);
        road.adapter->track_cancellation_request(request, InternalOrderID("A1"), ExternalOrderID());
    }

    std::vector<std::string> accepted(const std::string& text) {
        std::vector<std::string> accepted_payloads;
        // Two captures are nested around a single delivery, the inner one for acceptances and the
        // outer one for rejections. Delivering once per topic would not work, since a request is
        // answered only once. The acceptances are returned, and the rejections stay in the member
        // until the next call overwrites them.
        rejected_payloads =
            road.broadcasts(events::Broadcast_OrderCancellationRequestRejected::topic, [&] {
                accepted_payloads =
                    road.broadcasts(events::Broadcast_OrderCancellationRequestAccepted::topic,
                                    [&] { road.deliver(Handler::cancel_reply, text); });
            });
        return accepted_payloads;
    }

    OrderRoad road;
    std::vector<std::string> rejected_payloads;
};

TEST_F(CancelReply, AcceptedItemsNameTheOrder) {
    // The expected payload joins the top-level id with the clOrdId and ordId of the item.
    pending("1514");
    EXPECT_EQ(accepted(replaced(test::read_fixture("okx", "ws_cancel_reply_success.json"),
                                R"("clOrdId": "")", R"("clOrdId": "A1")")),
              std::vector<std::string>{items({"1514", "A1", "2510789768709120"})});
    EXPECT_TRUE(rejected_payloads.empty());
}

TEST_F(CancelReply, ItemsAreJudgedByTheirOwnCode) {
    pending("1514");
    EXPECT_TRUE(accepted(test::read_fixture("okx", "ws_cancel_reply_failure.json")).empty());
    // A rejection carries the request's id and the item's message, but not the order's ids.
    EXPECT_EQ(rejected_payloads, std::vector<std::string>{items({"1514", "Order not exist"})});

    // A request is answered once: by the first of its items.
    const std::string mixed = R"({"id":"Uid00002","op":"cancel-order","code":"2","msg":"","data":[)"
                              R"({"clOrdId":"A1","ordId":"11","sCode":"0","sMsg":""},)"
                              R"({"clOrdId":"A2","ordId":"12","sCode":"51400","sMsg":"gone"}]})";
    // A new request is needed because 1514 has been answered. The first item's sCode "0" accepts
    // it, despite the top-level "2", and the refusal of A2 in the second item is then not
    // reported.
    pending("Uid00002");
    EXPECT_EQ(accepted(mixed), std::vector<std::string>{items({"Uid00002", "A1", "11"})});
    EXPECT_TRUE(rejected_payloads.empty());
}

TEST_F(CancelReply, RequestRefusedAsAWholeCarriesTheTopLevelMessage) {
    pending("1514");
    EXPECT_TRUE(accepted(test::read_fixture("okx", "ws_cancel_reply_format_error.json")).empty());
    // A refused order request ends up in the journal, but here the reply's id leads to a pending
    // request, so the refusal is sent as that request's answer.
    EXPECT_EQ(rejected_payloads, std::vector<std::string>{items({"1514", "Invalid args"})});
}

TEST_F(CancelReply, EmptyDataNotifiesNothing) {
    pending("1514");
    // The top-level code "0" alone is not taken as an acceptance: without an item, neither topic
    // is broadcast.
    EXPECT_TRUE(
        accepted(R"({"id":"1514","op":"cancel-order","code":"0","msg":"","data":[]})").empty());
    EXPECT_TRUE(rejected_payloads.empty());
}

TEST_F(CancelReply, IdThatIsNoUidTextIsAnError) {
    // A malformed id throws here, whereas an amend reply with an odd reqId is passed over without
    // an exception.
    EXPECT_THROW(road.deliver(Handler::cancel_reply,
                              replaced(test::read_fixture("okx", "ws_cancel_reply_success.json"),
                                       R"("id": "1514")", R"("id": "15-14")")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
