#include "adapters/bybit/order_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "adapters/bybit/order_query_replies.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

using State = OrderProcessingState;

const auto RECORD_TIME = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

bool no_pending_move(const currency::Currency<currency::ASSET>&) { return false; }

Order order_in(State state, OrderStatus status = OrderStatus::live) {
    Order order;
    order.internal_order_id = InternalOrderID("Ab12Cd34");
    order.processing_state = state;
    order.status = status;
    order.note = "earlier note";
    order.price.value = 100;
    order.moving_price.value = 101;
    order.changed = false;
    return order;
}

// A record of a linear limit order, its members as given.
OrderRecord record_with(const char* status, const char* order_type = "Limit") {
    OrderRecord record;
    record.client_order_id = "Ab12Cd34";
    record.venue_order_id = "1800000000000000001";
    record.status = status;
    record.price = "100";
    record.filled_quantity = "2";
    record.average_price = "99.5";
    record.order_type = order_type;
    record.fee = "0.25";
    record.profit = "1.5";
    record.reject_reason = "EC_NoError";
    record.cancel_type = "UNKNOWN";
    return record;
}

TEST(BybitOrderRecords, TheDocumentedPushFillsAMarketOrderInOneRecord) {
    const PrivateFrame frame = read_private_frame(test::read_fixture("bybit", "order_push.json"));
    EXPECT_EQ(frame.topic, "order");
    EXPECT_FALSE(frame.failure);
    ASSERT_EQ(frame.records.size(), 1u);
    const OrderRecord& record = frame.records[0];
    EXPECT_EQ(record.client_order_id, "Ab12Cd34");
    EXPECT_EQ(record.venue_order_id, "5cf98598-39a7-459e-97bf-76ca765ee020");
    EXPECT_EQ(record.side, "Sell");
    EXPECT_EQ(record.create_type, "CreateByUser");

    Order order = order_in(State::sent);
    const RecordEffect effect = apply_order_record(record, order, RECORD_TIME, no_pending_move);
    EXPECT_TRUE(effect.accepted);
    EXPECT_EQ(effect.ended, OrderStatus::filled);
    EXPECT_EQ(order.external_order_id.value, "5cf98598-39a7-459e-97bf-76ca765ee020");
    EXPECT_EQ(order.processing_state, State::filled);
    EXPECT_EQ(order.filled_quantity.value, 1);
    EXPECT_EQ(order.average_price.value, 75);
    EXPECT_EQ(order.fee.value, 0.358635);
    EXPECT_DOUBLE_EQ(order.pnl.value, -1.5 + 0.358635);
    EXPECT_EQ(order.market_role, MarketRole::taker);
}

TEST(BybitOrderRecords, PrivateFramesAreReadByOpAndTopic) {
    struct Case {
        const char* frame;
        const char* op;
        const char* topic;
        std::optional<bool> success;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {R"({"success":true,"ret_msg":"","op":"auth","conn_id":"c"})", "auth", "", true, ""},
        {R"({"success":false,"ret_msg":"Params Error","op":"auth"})", "auth", "", false,
         "Params Error"},
        {R"({"success":"true","op":"auth"})", "auth", "", std::nullopt, std::nullopt},
        {R"({"req_id":"t","op":"pong","args":["1675418560633"],"conn_id":"c"})", "pong", "",
         std::nullopt, std::nullopt},
        {R"({"topic":"wallet","data":[{"accountType":"UNIFIED"}]})", "", "wallet", std::nullopt,
         std::nullopt},
        // An order topic under "op" auth is an auth answer: its data is not read.
        {R"({"op":"auth","topic":"order","data":5,"success":true})", "auth", "order", true,
         std::nullopt},
        {R"([1,2])", "", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const PrivateFrame frame = read_private_frame(c.frame);
        EXPECT_EQ(frame.op, c.op) << c.frame;
        EXPECT_EQ(frame.topic, c.topic) << c.frame;
        EXPECT_EQ(frame.success, c.success) << c.frame;
        EXPECT_EQ(frame.reason, c.reason) << c.frame;
        EXPECT_TRUE(frame.records.empty()) << c.frame;
        EXPECT_FALSE(frame.failure) << c.frame;
    }
}

TEST(BybitOrderRecords, AnUnreadableElementEndsThePushAfterTheRecordsBeforeIt) {
    const PrivateFrame frame = read_private_frame(
        R"({"topic":"order","data":[{"orderLinkId":"A","orderId":7,"price":"1"},"x",)"
        R"({"orderLinkId":"B"}]})");
    ASSERT_EQ(frame.records.size(), 1u);
    EXPECT_EQ(frame.records[0].client_order_id, "A");
    EXPECT_EQ(frame.records[0].venue_order_id, "");
    EXPECT_EQ(frame.records[0].price, "1");
    EXPECT_FALSE(frame.records[0].status);
    ASSERT_TRUE(frame.failure);
    EXPECT_STREQ(frame.failure->what(), "A record of the order push is no object");

    for (const char* text : {R"({"topic":"order"})", R"({"topic":"order","data":{}})"}) {
        const PrivateFrame without = read_private_frame(text);
        EXPECT_TRUE(without.records.empty());
        ASSERT_TRUE(without.failure) << text;
        EXPECT_STREQ(without.failure->what(), "Field \"data\" of the order push is no array");
    }
    EXPECT_THROW(read_private_frame(R"({"topic":"order","data":[)"), tavro::exception);
}

TEST(BybitOrderRecords, AnAuthOrSubscriptionAnswerNeedsItsResultAndReason) {
    for (const char* op : {"auth", "subscribe"}) {
        SCOPED_TRACE(op);
        const std::string with_op = std::string(R"(,"op":")") + op + R"("})";
        EXPECT_TRUE(private_answer_succeeded(read_private_frame(R"({"success":true)" + with_op)));
        EXPECT_FALSE(private_answer_succeeded(
            read_private_frame(R"({"success":false,"ret_msg":"expired")" + with_op)));
        const std::string request = std::string(" in exchange's response to ") + op + " request";
        struct Case {
            std::string frame;
            std::string message;
        };
        const Case cases[] = {
            {R"({"success":1,"ret_msg":"x")" + with_op, "There is no field <success>" + request},
            {R"({"success":false)" + with_op, "There is no field <ret_msg>" + request},
        };
        for (const Case& c : cases) {
            try {
                private_answer_succeeded(read_private_frame(c.frame));
                ADD_FAILURE() << c.frame;
            } catch (const tavro::exception& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

struct ExpectedOutcome {
    bool accepted;
    std::optional<OrderStatus> ended;
    State state;
    // Checked when the record ends the order.
    double filled = 0;
    double average = 0;
    double fee = 0;
    double profit = 0;
    MarketRole role = MarketRole{0};
    OrderCancellationReason reason = OrderCancellationReason::none;
    const char* note = "earlier note";
};

TEST(BybitOrderRecords, EachStatusTakesTheOrderWhereItBelongs) {
    struct Case {
        const char* name;
        OrderRecord record;
        Order order;
        ExpectedOutcome expected;
    };
    using Reason = OrderCancellationReason;
    const auto with = [](OrderRecord record, auto change) {
        change(record);
        return record;
    };
    const Case cases[] = {
        {"new accepts an order in sent",
         record_with("New"),
         order_in(State::sent),
         {true, std::nullopt, State::accepted}},
        {"a second new changes nothing",
         record_with("New"),
         order_in(State::active),
         {false, std::nullopt, State::active}},
        {"partially filled changes nothing",
         record_with("PartiallyFilled"),
         order_in(State::active),
         {false, std::nullopt, State::active}},
        {"filled limit: no role, profit with the fee",
         record_with("Filled"),
         order_in(State::active),
         {false, OrderStatus::filled, State::filled, 2, 99.5, 0.25, 1.75}},
        {"filled market: taker",
         record_with("Filled", "Market"),
         order_in(State::sent),
         {true, OrderStatus::filled, State::filled, 2, 99.5, 0.25, 1.75, MarketRole::taker}},
        {"post-only cancel wins over the user",
         with(record_with("Cancelled"),
              [](OrderRecord& r) {
                  r.reject_reason = "EC_PostOnlyWillTakeLiquidity";
                  r.cancel_type = "CancelByUser";
              }),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::participate_do_not_initiate}},
        {"cancelled by the user",
         with(record_with("Cancelled"), [](OrderRecord& r) { r.cancel_type = "CancelByUser"; }),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::user_request}},
        {"cancelled otherwise",
         with(record_with("Cancelled"), [](OrderRecord& r) { r.cancel_type = "CancelByAdmin"; }),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::unspecified}},
        {"cancelled without a cancel type",
         with(record_with("Cancelled"), [](OrderRecord& r) { r.cancel_type.reset(); }),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::unspecified}},
        {"an unfilled cancel with empty amounts",
         with(record_with("Cancelled"),
              [](OrderRecord& r) {
                  r.filled_quantity = "";
                  r.average_price = "";
                  r.fee = "";
                  r.profit = "";
              }),
         order_in(State::sent),
         {true, OrderStatus::cancelled, State::cancelled, 0, NAN, 0, 0, MarketRole{0},
          Reason::unspecified}},
        {"a spot order partly filled and cancelled",
         record_with("PartiallyFilledCanceled", "Market"),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole::taker,
          Reason::unspecified}},
        {"rejected by the venue instead of accepted",
         with(record_with("Rejected"),
              [](OrderRecord& r) { r.reject_reason = "EC_InvalidSymbolStatus"; }),
         order_in(State::sent),
         {false, OrderStatus::rejected, State::rejected, 0, 0, 0, 0, MarketRole{0}, Reason::none,
          "EC_InvalidSymbolStatus"}},
        {"rejected without a reason keeps the note",
         with(record_with("Rejected"), [](OrderRecord& r) { r.reject_reason = ""; }),
         order_in(State::sent),
         {false, OrderStatus::rejected, State::rejected, 0, 0, 0, 0, MarketRole{0}, Reason::none}},
        {"rejected again changes nothing",
         record_with("Rejected"),
         order_in(State::finished, OrderStatus::rejected),
         {false, std::nullopt, State::finished}},
        {"rejected after the acceptance: cancelled with the reason as note",
         with(record_with("Rejected"),
              [](OrderRecord& r) { r.reject_reason = "EC_ReduceOnlyWillIncreasePosition"; }),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::unspecified, "EC_ReduceOnlyWillIncreasePosition"}},
        {"rejected after an acceptance not yet reported: cancelled, the note kept",
         record_with("Rejected"),
         order_in(State::accepted),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::unspecified}},
        {"deactivated before its trigger: cancelled",
         record_with("Deactivated"),
         order_in(State::active),
         {false, OrderStatus::cancelled, State::cancelled, 2, 99.5, 0.25, 1.75, MarketRole{0},
          Reason::unspecified}},
        {"a fill of an order already filled",
         record_with("Filled"),
         order_in(State::finished, OrderStatus::filled),
         {false, std::nullopt, State::finished}},
        {"a cancel of an order already cancelled",
         record_with("Cancelled"),
         order_in(State::cancelled, OrderStatus::cancelled),
         {false, std::nullopt, State::cancelled}},
        {"a fill of an order rejected at the acknowledgement limit",
         record_with("Filled"),
         order_in(State::finished, OrderStatus::rejected),
         {false, OrderStatus::filled, State::filled, 2, 99.5, 0.25, 1.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Order order = c.order;
        const RecordEffect effect =
            apply_order_record(c.record, order, RECORD_TIME, no_pending_move);
        const ExpectedOutcome& expected = c.expected;
        EXPECT_EQ(effect.accepted, expected.accepted);
        EXPECT_FALSE(effect.moved);
        EXPECT_EQ(effect.ended, expected.ended);
        EXPECT_EQ(order.processing_state, expected.state);
        EXPECT_EQ(order.note, expected.note);
        EXPECT_EQ(order.external_order_id.value, expected.accepted ? "1800000000000000001" : "");
        if (!expected.accepted && !expected.ended) {
            EXPECT_FALSE(order.changed);
            EXPECT_EQ(order.status, c.order.status);
            continue;
        }
        EXPECT_TRUE(order.changed);
        EXPECT_EQ(order.update_time, RECORD_TIME);
        if (!expected.ended) continue;
        EXPECT_EQ(order.status, *expected.ended);
        EXPECT_TRUE(std::isnan(order.moving_price.value));
        if (*expected.ended == OrderStatus::rejected) {
            EXPECT_EQ(order.rejection_reason, OrderRejectionReason::refused);
            continue;
        }
        EXPECT_EQ(order.filled_quantity.value, expected.filled);
        if (std::isnan(expected.average)) {
            EXPECT_TRUE(std::isnan(order.average_price.value));
        } else {
            EXPECT_EQ(order.average_price.value, expected.average);
        }
        EXPECT_EQ(order.fee.value, expected.fee);
        EXPECT_EQ(order.pnl.value, expected.profit);
        EXPECT_FALSE(std::signbit(order.pnl.value));
        EXPECT_EQ(order.market_role, expected.role);
        EXPECT_EQ(order.cancellation_reason, expected.reason);
    }
}

// The venue may send "Filled" twice when a cancellation crosses the fill; the second carries the
// refused cancellation.
TEST(BybitOrderRecords, TheDocumentedPairOfFillsReportsTheFillOnce) {
    Order order = order_in(State::active);
    const RecordEffect first =
        apply_order_record(record_with("Filled"), order, RECORD_TIME, no_pending_move);
    EXPECT_EQ(first.ended, OrderStatus::filled);
    order.changed = false;

    OrderRecord second = record_with("Filled");
    second.cancel_type = "CancelByUser";
    second.reject_reason = "EC_OrigClOrdIDDoesNotExist";
    second.fee = "9";
    const RecordEffect again = apply_order_record(second, order, RECORD_TIME, no_pending_move);
    EXPECT_FALSE(again.ended);
    EXPECT_FALSE(order.changed);
    EXPECT_EQ(order.fee.value, 0.25);
    EXPECT_EQ(order.cancellation_reason, OrderCancellationReason::none);
}

TEST(BybitOrderRecords, ARecordAtAPendingTargetEndsTheMove) {
    for (const bool pending : {true, false}) {
        Order order = order_in(State::active);
        OrderRecord record = record_with("New");
        record.price = "101.123456789";
        std::vector<double> asked;
        const RecordEffect effect = apply_order_record(
            record, order, RECORD_TIME, [&](const currency::Currency<currency::ASSET>& price) {
                asked.push_back(price.value);
                EXPECT_EQ(price.decimals, 8);
                return pending;
            });
        EXPECT_EQ(asked, std::vector<double>{101.123456789});
        EXPECT_EQ(effect.moved, pending);
        EXPECT_EQ(order.changed, pending);
        EXPECT_EQ(order.price.value, pending ? 101.123456789 : 100);
    }

    // A fill at the target reports both.
    Order order = order_in(State::active);
    const RecordEffect effect =
        apply_order_record(record_with("Filled"), order, RECORD_TIME,
                           [](const currency::Currency<currency::ASSET>&) { return true; });
    EXPECT_TRUE(effect.moved);
    EXPECT_EQ(effect.ended, OrderStatus::filled);

    // A record for an order already reported asks nothing.
    Order filled = order_in(State::finished, OrderStatus::filled);
    apply_order_record(record_with("New"), filled, RECORD_TIME, [](const auto&) -> bool {
        ADD_FAILURE() << "asked about a reported order";
        return false;
    });
}

TEST(BybitOrderRecords, ACorruptedMemberFailsAfterTheAcceptance) {
    struct Case {
        const char* status;
        void (*corrupt)(OrderRecord&);
        const char* field;
    };
    const Case cases[] = {
        {"Cancelled", [](OrderRecord& r) { r.profit.reset(); }, "closedPnl"},
        {"Filled", [](OrderRecord& r) { r.filled_quantity.reset(); }, "cumExecQty"},
        {"Filled", [](OrderRecord& r) { r.average_price.reset(); }, "avgPrice"},
        {"Filled", [](OrderRecord& r) { r.order_type.reset(); }, "orderType"},
        {"Filled", [](OrderRecord& r) { r.fee.reset(); }, "cumExecFee"},
        // Presence is checked for all five before any number is read.
        {"Filled",
         [](OrderRecord& r) {
             r.filled_quantity = "x";
             r.profit.reset();
         },
         "closedPnl"},
        {"Filled", [](OrderRecord& r) { r.filled_quantity = "1e400"; }, "cumExecQty"},
        {"Cancelled", [](OrderRecord& r) { r.filled_quantity = "-1"; }, "cumExecQty"},
        {"Cancelled", [](OrderRecord& r) { r.average_price = "nan"; }, "avgPrice"},
        {"Cancelled", [](OrderRecord& r) { r.fee = " 1"; }, "cumExecFee"},
        {"Filled",
         [](OrderRecord& r) {
             r.profit = "1e308";
             r.fee = "1e308";
         },
         "closedPnl"},
        {"New", [](OrderRecord& r) { r.price.reset(); }, "price"},
        {"New", [](OrderRecord& r) { r.price = ""; }, "price"},
        {"Filled", [](OrderRecord& r) { r.price = "0x10"; }, "price"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        OrderRecord record = record_with(c.status);
        c.corrupt(record);
        Order order = order_in(State::sent);
        try {
            apply_order_record(record, order, RECORD_TIME, no_pending_move);
            ADD_FAILURE() << "no failure";
        } catch (const tavro::exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Corrupted field \"" + std::string(c.field) + "\" in server packet");
            EXPECT_EQ(e.stacktrace,
                      std::vector<std::string>{
                          "tavro::adapters::BybitServer::on_private_api_client_message():order"});
        }
        EXPECT_EQ(order.processing_state, State::accepted);
        EXPECT_EQ(order.status, OrderStatus::live);
    }
}

TEST(BybitOrderRecords, ARefusalRejectsAnOrderNotYetReported) {
    struct Case {
        State state;
        OrderStatus status;
        const char* message;
        bool changes;
        const char* note;
    };
    const Case cases[] = {
        {State::sent, OrderStatus::live, "Qty invalid", true, "Qty invalid"},
        {State::sent, OrderStatus::live, "", true, "earlier note"},
        {State::active, OrderStatus::live, "Qty invalid", true, "Qty invalid"},
        // Rejected at the acknowledgement limit and already reported.
        {State::finished, OrderStatus::rejected, "Qty invalid", false, "earlier note"},
        {State::filled, OrderStatus::filled, "Qty invalid", false, "earlier note"},
        {State::cancelled, OrderStatus::cancelled, "Qty invalid", false, "earlier note"},
    };
    for (const Case& c : cases) {
        Order order;
        order.processing_state = c.state;
        order.status = c.status;
        order.note = "earlier note";
        order.moving_price.value = 5;
        order.changed = false;
        EXPECT_EQ(reject_refused_order(order, c.message, RECORD_TIME), c.changes);
        EXPECT_EQ(order.note, c.note);
        EXPECT_EQ(order.changed, c.changes);
        if (!c.changes) {
            EXPECT_EQ(order.processing_state, c.state);
            EXPECT_EQ(order.status, c.status);
            continue;
        }
        EXPECT_EQ(order.status, OrderStatus::rejected);
        EXPECT_EQ(order.processing_state, State::rejected);
        EXPECT_EQ(order.rejection_reason, OrderRejectionReason::refused);
        EXPECT_TRUE(std::isnan(order.moving_price.value));
        EXPECT_EQ(order.update_time, RECORD_TIME);
    }
}

// Every "orderStatus" Bybit documents, read once for both readers: the push applied to an order
// awaiting its acknowledgement and to one the venue accepted, and the query's record of it.
TEST(BybitOrderRecords, EveryDocumentedStatusIsReadAlikeByThePushAndTheQuery) {
    struct Case {
        const char* status;
        OrderStatus read;
        // What the push makes of an order in state sent, and of an accepted one.
        State from_sent;
        State from_accepted;
    };
    const Case cases[] = {
        {"New", OrderStatus::live, State::accepted, State::active},
        {"PartiallyFilled", OrderStatus::live, State::accepted, State::active},
        {"Untriggered", OrderStatus::live, State::accepted, State::active},
        {"Triggered", OrderStatus::live, State::accepted, State::active},
        {"Created", OrderStatus::live, State::accepted, State::active},
        {"Active", OrderStatus::live, State::accepted, State::active},
        {"PendingCancel", OrderStatus::live, State::accepted, State::active},
        {"Filled", OrderStatus::filled, State::filled, State::filled},
        {"Cancelled", OrderStatus::cancelled, State::cancelled, State::cancelled},
        {"PartiallyFilledCanceled", OrderStatus::cancelled, State::cancelled, State::cancelled},
        {"Deactivated", OrderStatus::cancelled, State::cancelled, State::cancelled},
        {"Rejected", OrderStatus::rejected, State::rejected, State::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(order_status_of(c.status), c.read);
        OrderRecord record = record_with(c.status);
        record.quantity = "2";
        EXPECT_EQ(venue_record_of(record).status, c.read);
        Order sent = order_in(State::sent);
        apply_order_record(record, sent, RECORD_TIME, no_pending_move);
        EXPECT_EQ(sent.processing_state, c.from_sent);
        Order accepted = order_in(State::active);
        apply_order_record(record, accepted, RECORD_TIME, no_pending_move);
        EXPECT_EQ(accepted.processing_state, c.from_accepted);
    }
}

// A status Bybit does not document is no reading: the push refuses the record before it
// accepts the order, and the query refuses it likewise.
TEST(BybitOrderRecords, AnUndocumentedStatusIsRefusedByBothReaders) {
    for (const std::optional<std::string>& status :
         {std::optional<std::string>("Expired"), std::optional<std::string>(""),
          std::optional<std::string>("new"), std::optional<std::string>()}) {
        SCOPED_TRACE(status.value_or("(none)"));
        EXPECT_FALSE(order_status_of(status.value_or("")));
        OrderRecord record = record_with("New");
        record.status = status;
        record.quantity = "2";
        Order order = order_in(State::sent);
        try {
            apply_order_record(record, order, RECORD_TIME, no_pending_move);
            ADD_FAILURE() << "the push took the record";
        } catch (const tavro::exception& e) {
            EXPECT_STREQ(e.what(), "Corrupted field \"orderStatus\" in server packet");
        }
        EXPECT_EQ(order.processing_state, State::sent);
        EXPECT_FALSE(order.changed);
        EXPECT_THROW(venue_record_of(record), tavro::exception);
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
