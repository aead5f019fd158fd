#include "adapters/bybit/trade_replies.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

TradeAnswer answer_to(const std::string& frame) { return answer_of(read_trade_reply(frame)); }

TEST(BybitTradeReplies, TheDocumentedAnswerToAPlacementIsReadWhole) {
    const TradeReply reply =
        read_trade_reply(test::read_fixture("bybit", "order_create_answer.json"));
    EXPECT_EQ(reply.op, "order.create");
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(reply.message, "OK");
    EXPECT_EQ(reply.request_id, "test-005");
    EXPECT_EQ(reply.venue_order_id, "a4c1718d-8a23-4e6d-9f53-6b2c2c4d9a71");
    EXPECT_EQ(reply.client_order_id, "test-005");

    const TradeAnswer answer = answer_of(reply);
    EXPECT_EQ(answer.kind, TradeAnswerKind::placement_succeeded);
    EXPECT_EQ(answer.client_order_id.value, "test-005");
    EXPECT_EQ(answer.venue_order_id.value, "a4c1718d-8a23-4e6d-9f53-6b2c2c4d9a71");
}

TEST(BybitTradeReplies, EachAnswerSaysWhatItAsks) {
    struct Case {
        std::string frame;
        TradeAnswerKind kind;
        const char* message;
        const char* request_id;
        const char* client_order_id;
        const char* venue_order_id;
    };
    const Case cases[] = {
        {test::read_fixture("bybit", "auth_trade.json"), TradeAnswerKind::auth_succeeded, "", "",
         "", ""},
        {R"({"retCode":10004,"retMsg":"Invalid sign","op":"auth","connId":"c"})",
         TradeAnswerKind::auth_failed, "Invalid sign", "", "", ""},
        {R"({"retCode":0,"retMsg":"OK","op":"pong","data":["1711001595207"],"connId":"c"})",
         TradeAnswerKind::none, "", "", "", ""},
        {R"({"reqId":"Ab12Cd34","retCode":10001,"retMsg":"Qty invalid","op":"order.create",)"
         R"("data":{},"header":{},"connId":"c"})",
         TradeAnswerKind::placement_refused, "Qty invalid", "Ab12Cd34", "", ""},
        {R"({"retCode":170131,"retMsg":"","op":"order.create"})",
         TradeAnswerKind::placement_refused, "", "", "", ""},
        // Only zero or not matters: an unsigned code beyond the signed range is a refusal.
        {R"({"reqId":"A","retCode":18446744073709551615,"retMsg":"x","op":"order.create"})",
         TradeAnswerKind::placement_refused, "x", "A", "", ""},
        {R"({"retCode":0,"retMsg":"OK","op":"order.create","data":["x"]})",
         TradeAnswerKind::placement_succeeded, "", "", "", ""},
        {R"({"reqId":"Zx9Yw8","retCode":0,"retMsg":"OK","op":"order.amend",)"
         R"("data":{"orderId":"1","orderLinkId":"Ab12Cd34"}})",
         TradeAnswerKind::none, "", "", "", ""},
        {R"({"reqId":"Zx9Yw8","retCode":110001,"retMsg":"order not exists or too late to replace",)"
         R"("op":"order.amend","data":{}})",
         TradeAnswerKind::amendment_refused, "order not exists or too late to replace", "Zx9Yw8",
         "", ""},
        {R"({"reqId":"Qw3rty12","retCode":0,"retMsg":"OK","op":"order.cancel",)"
         R"("data":{"orderId":"1800000000000000001","orderLinkId":"Ab12Cd34"}})",
         TradeAnswerKind::cancellation_accepted, "", "Qw3rty12", "Ab12Cd34", "1800000000000000001"},
        {R"({"reqId":"Qw3rty12","retCode":110001,"retMsg":"order not exists or too late to cancel",)"
         R"("op":"order.cancel","data":{}})",
         TradeAnswerKind::cancellation_rejected, "order not exists or too late to cancel",
         "Qw3rty12", "", ""},
        {R"({"reqId":"Qw3rty12","op":"order.cancel"})", TradeAnswerKind::none, "", "", "", ""},
        {R"({"reqId":"Qw3rty12","retCode":0.0,"op":"order.cancel"})", TradeAnswerKind::none, "", "",
         "", ""},
        {R"({"retCode":0,"op":"order.batch"})", TradeAnswerKind::unknown, "", "", "", ""},
        {R"({"retCode":0,"op":7})", TradeAnswerKind::unknown, "", "", "", ""},
        {R"(["op","auth"])", TradeAnswerKind::unknown, "", "", "", ""},
    };
    for (const Case& c : cases) {
        const TradeAnswer answer = answer_to(c.frame);
        EXPECT_EQ(answer.kind, c.kind) << c.frame;
        EXPECT_EQ(answer.message, c.message) << c.frame;
        EXPECT_EQ(answer.request_id, c.request_id) << c.frame;
        EXPECT_EQ(answer.client_order_id.value, c.client_order_id) << c.frame;
        EXPECT_EQ(answer.venue_order_id.value, c.venue_order_id) << c.frame;
    }
}

TEST(BybitTradeReplies, ARequestIdBecomesTheUidOfTheRequest) {
    uid expected;
    expected.set_string_value("Zx9Yw8");
    const TradeAnswer answer =
        answer_to(R"({"reqId":"Zx9Yw8","retCode":1,"retMsg":"no","op":"order.amend"})");
    EXPECT_EQ(answer.request.value, expected.value);
    EXPECT_EQ(answer.request.text, "Zx9Yw8");
}

TEST(BybitTradeReplies, AnAnswerLackingWhatItsKindNeedsFails) {
    struct Case {
        const char* frame;
        const char* message;
    };
    const Case cases[] = {
        {R"({"retMsg":"OK","op":"auth"})",
         R"(There is no field "retCode" in exchange's response to auth request)"},
        {R"({"retCode":"0","retMsg":"OK","op":"auth"})",
         R"(There is no field "retCode" in exchange's response to auth request)"},
        {R"({"retCode":10004,"op":"auth"})",
         R"(There is no field "retMsg" in exchange's response to auth request)"},
        {R"({"reqId":"A","retMsg":"OK","op":"order.create"})",
         R"(There is no field "retCode" in exchange's response to order placement request)"},
        {R"({"reqId":"A","retCode":10001,"retMsg":5,"op":"order.create"})",
         R"(There is no field "retMsg" in exchange's response to order placement request)"},
        {R"({"retCode":10001,"retMsg":"no","op":"order.amend"})",
         R"(There is no field "reqId" in exchange's response to order amendment request)"},
        {R"({"reqId":"not-a-uid","retCode":10001,"retMsg":"no","op":"order.amend"})",
         "Unexpected character in UID <not-a-uid>"},
        {R"({"reqId":"Zx9","retCode":10001,"op":"order.amend"})",
         R"(There is no field "retMsg" in exchange's response to order amendment request)"},
        {R"({"reqId":"Qw3","retCode":0,"op":"order.cancel","data":{"orderLinkId":"A"}})",
         R"(There is no field "orderId" in exchange's response to order cancellation request)"},
        {R"({"reqId":"Qw3","retCode":0,"op":"order.cancel","data":{"orderId":"1"}})",
         R"(There is no field "orderLinkId" in exchange's response to order cancellation request)"},
        {R"({"retCode":0,"op":"order.cancel","data":{"orderId":"1","orderLinkId":"A"}})",
         R"(There is no field "reqId" in exchange's response to order cancellation request)"},
        {R"({"reqId":"Qw 3","retCode":1,"retMsg":"no","op":"order.cancel"})",
         "Unexpected character in UID <Qw 3>"},
        {R"({"reqId":"Qw3","retCode":1,"retMsg":null,"op":"order.cancel"})",
         R"(There is no field "retMsg" in exchange's response to order cancellation request)"},
    };
    for (const Case& c : cases) {
        try {
            answer_to(c.frame);
            ADD_FAILURE() << "no failure for " << c.frame;
        } catch (const tavro::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.frame;
        }
    }
}

TEST(BybitTradeReplies, ATextThatIsNoJsonFailsAsSuch) {
    for (const char* text : {"", "{", R"({"op":"auth"} x)", "\xFF", R"({"op":"auth",})"}) {
        try {
            read_trade_reply(text);
            ADD_FAILURE() << "no failure for " << text;
        } catch (const tavro::exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("The frame is not JSON: ")) << e.what();
        }
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
