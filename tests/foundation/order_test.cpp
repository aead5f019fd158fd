#include "foundation/order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/exception.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using tavro::Order;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinite = std::numeric_limits<double>::infinity();

// A valid wire array with one slot replaced.
std::string wire_with(std::size_t slot, const json& value) {
    json wire = json::parse(Order().dump());
    wire[slot] = value;
    return wire.dump();
}

Order filled_order() {
    Order order;
    order.internal_order_id = tavro::InternalOrderID("in-1\"q\xC3\xA9");
    order.external_order_id = tavro::ExternalOrderID("ex-2");
    order.instrument_id = "BTC-USDT-SWAP:linear";
    order.quantity = 3.5;
    order.price = 64123.25;
    order.filled_quantity = 1.25;
    order.average_price = 64000.125;
    order.fee = -0.0001;
    order.status = tavro::OrderStatus::filled;
    order.market_role = tavro::MarketRole::taker;
    order.reduce_only = true;
    order.side = tavro::OrderSide::sell;
    order.type = tavro::OrderType::post_only;
    order.creation_time = Order::time_point(1717000000123456789ns);
    order.pnl = 12.5;
    order.aux_flag2 = true;
    order.moving_price = 64100.5;
    order.aux_flag1 = false;
    order.cancellation_reason = tavro::OrderCancellationReason::participate_do_not_initiate;
    order.update_time = Order::time_point(1717000000999000000ns);
    return order;
}

void expect_same_amount(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual));
    } else {
        EXPECT_EQ(actual, expected);
    }
}

TEST(Order, DefaultOrderDumpsItsDefaults) {
    EXPECT_EQ(
        Order().dump(),
        R"(["","","","nan","nan","nan","nan","nan",0,0,false,0,0,0,"nan",false,"nan",false,0,0])");
}

TEST(Order, DefaultsOffTheWire) {
    const Order order;
    EXPECT_TRUE(order.changed);
    EXPECT_EQ(order.processing_state, tavro::OrderProcessingState::none);
    EXPECT_EQ(order.rejection_reason, tavro::OrderRejectionReason::none);
    EXPECT_EQ(order.accept_price.value, 0.0);
    EXPECT_FALSE(order.chase_triggered);
    EXPECT_EQ(order.sent_time.time_since_epoch().count(), 0);
    EXPECT_EQ(order.accept_time.time_since_epoch().count(), 0);
    EXPECT_TRUE(order.note.empty());
    for (const auto* amount : {&order.price, &order.moving_price, &order.average_price, &order.fee,
                               &order.pnl, &order.accept_price}) {
        EXPECT_EQ(amount->decimals, 8);
        EXPECT_EQ(amount->unit, "NTN");
    }
}

TEST(Order, DumpWritesEverySlotInWireOrder) {
    EXPECT_EQ(filled_order().dump(),
              "[\"in-1\\\"q\xC3\xA9\",\"ex-2\",\"BTC-USDT-SWAP:linear\",\"3.50000000\","
              "\"64123.25000000\",\"1.25000000\",\"64000.12500000\",\"-0.00010000\",1,2,true,2,3,"
              "1717000000123,\"12.50000000\",true,\"64100.50000000\",false,3,1717000000999]");
}

TEST(Order, DumpWritesInfinitePricesAsInfinity) {
    Order order;
    order.price = infinite;
    order.fee = -infinite;
    order.moving_price = infinite;
    const json wire = json::parse(order.dump());
    EXPECT_EQ(wire[4], "Infinity");
    EXPECT_EQ(wire[7], "Infinity");
    EXPECT_EQ(wire[16], "inf");
}

TEST(Order, DumpRefusesAnIdThatIsNotUtf8) {
    Order order;
    order.instrument_id = "bad\xFF";
    EXPECT_THROW(order.dump(), json::type_error);
}

TEST(Order, ParseOfADumpReproducesEverySlot) {
    const Order source = filled_order();
    for (const double price : {64123.25, infinite, not_a_number}) {
        SCOPED_TRACE(price);
        Order original = source;
        original.price = price;
        original.fee = not_a_number;

        Order copy;
        copy.parse(original.dump());

        EXPECT_EQ(copy.internal_order_id, original.internal_order_id);
        EXPECT_EQ(copy.external_order_id, original.external_order_id);
        EXPECT_EQ(copy.instrument_id, original.instrument_id);
        expect_same_amount(copy.quantity.value, original.quantity.value);
        expect_same_amount(copy.price.value, original.price.value);
        expect_same_amount(copy.filled_quantity.value, original.filled_quantity.value);
        expect_same_amount(copy.average_price.value, original.average_price.value);
        expect_same_amount(copy.fee.value, original.fee.value);
        expect_same_amount(copy.pnl.value, original.pnl.value);
        expect_same_amount(copy.moving_price.value, original.moving_price.value);
        EXPECT_EQ(copy.status, original.status);
        EXPECT_EQ(copy.market_role, original.market_role);
        EXPECT_EQ(copy.reduce_only, original.reduce_only);
        EXPECT_EQ(copy.side, original.side);
        EXPECT_EQ(copy.type, original.type);
        EXPECT_EQ(copy.aux_flag1, original.aux_flag1);
        EXPECT_EQ(copy.aux_flag2, original.aux_flag2);
        EXPECT_EQ(copy.cancellation_reason, original.cancellation_reason);
        // Times travel in whole milliseconds.
        EXPECT_EQ(copy.creation_time, Order::time_point(1717000000123ms));
        EXPECT_EQ(copy.update_time, Order::time_point(1717000000999ms));
        EXPECT_EQ(copy.dump(), original.dump());
    }
}

TEST(Order, ParseKeepsMembersThatAreNotOnTheWire) {
    Order order;
    order.changed = false;
    order.processing_state = tavro::OrderProcessingState::active;
    order.note = "kept";
    order.chase_triggered = true;
    order.accept_price = 5.0;
    order.rejection_reason = tavro::OrderRejectionReason::refused;
    order.sent_time = Order::time_point(7s);
    order.accept_time = Order::time_point(8s);

    order.parse(filled_order().dump());

    EXPECT_FALSE(order.changed);
    EXPECT_EQ(order.processing_state, tavro::OrderProcessingState::active);
    EXPECT_EQ(order.note, "kept");
    EXPECT_TRUE(order.chase_triggered);
    EXPECT_EQ(order.accept_price.value, 5.0);
    EXPECT_EQ(order.rejection_reason, tavro::OrderRejectionReason::refused);
    EXPECT_EQ(order.sent_time, Order::time_point(7s));
    EXPECT_EQ(order.accept_time, Order::time_point(8s));
}

struct ParseFailure {
    const char* name;
    std::string text;
    std::string message;
};

TEST(Order, ParseFailuresCarryTheCauseAndTheParserContext) {
    const std::vector<ParseFailure> cases = {
        {"empty array", "[]", "[json.exception.type_error.302] type must be string, but is null"},
        {"null document", "null",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"two elements", R"(["a","b"])",
         "[json.exception.type_error.302] type must be string, but is null"},
        {"empty object", "{}",
         "[json.exception.type_error.305] cannot use operator[] with a numeric argument with "
         "object"},
        {"number document", "5",
         "[json.exception.type_error.305] cannot use operator[] with a numeric argument with "
         "number"},
        {"id not a string", wire_with(1, 7),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"quantity as a number", wire_with(3, 1.5),
         "[json.exception.type_error.302] type must be string, but is number"},
        {"quantity without a number", wire_with(3, "abc"), "stod"},
        {"price out of range", wire_with(4, "1e999"), "stod"},
        {"status as a string", wire_with(8, "2"),
         "[json.exception.type_error.302] type must be number, but is string"},
        {"reduce-only as a number", wire_with(10, 1),
         "[json.exception.type_error.302] type must be boolean, but is number"},
        {"creation time as a boolean", wire_with(13, true),
         "[json.exception.type_error.302] type must be number, but is boolean"},
        {"update time as null", wire_with(19, nullptr),
         "[json.exception.type_error.302] type must be number, but is null"},
        {"trailing text", "[] x",
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - invalid literal; last read: '[] x'; expected end of input"},
        {"comment", "[] // note",
         "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while "
         "parsing value - invalid literal; last read: '[] /'; expected end of input"},
        {"status beyond 32 bits", wire_with(8, 1e20), "number 1e+20 is out of range"},
        {"negative creation time", wire_with(13, -1.0), "number -1.0 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Order order;
        try {
            order.parse(c.text);
            ADD_FAILURE() << "parsed " << c.text;
        } catch (const tavro::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::Order::parse()"});
            EXPECT_TRUE(e.original_message.empty());
        }
    }
}

TEST(Order, ParseKeepsTheSlotsReadBeforeAFailure) {
    json wire = json::parse(Order().dump());
    wire[0] = "core-7";
    wire[2] = "ETH-USDT";
    wire[12] = 2;
    wire[3] = "oops";
    wire[4] = "100";
    wire[1] = "never read";
    Order order;

    EXPECT_THROW(order.parse(wire.dump()), tavro::exception);

    EXPECT_EQ(order.internal_order_id.value, "core-7");
    EXPECT_EQ(order.instrument_id, "ETH-USDT");
    EXPECT_EQ(order.type, tavro::OrderType::limit);
    EXPECT_TRUE(std::isnan(order.quantity.value));
    EXPECT_TRUE(std::isnan(order.price.value));
    EXPECT_TRUE(order.external_order_id.value.empty());
}

TEST(Order, ParseReadsAmountsWithTheStandardConversion) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"1.5abc", 1.5}, {"  2", 2.0}, {"-0.25", -0.25},    {"0x10", 16.0},
        {"1e3", 1000.0}, {"INF", infinite}, {"-Infinity", -infinite}, {"nan", not_a_number},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        Order order;
        order.parse(wire_with(3, text));
        expect_same_amount(order.quantity.value, expected);
        EXPECT_EQ(order.quantity.decimals, 8);
        EXPECT_EQ(order.quantity.unit, "NTN");
    }
}

TEST(Order, ParseReadsEnumerationsFromAnyNumberOrBoolean) {
    const std::vector<std::pair<json, tavro::OrderStatus>> cases = {
        {2, tavro::OrderStatus::cancelled}, {2.9, tavro::OrderStatus::cancelled},
        {true, tavro::OrderStatus::filled}, {false, tavro::OrderStatus::live},
        {3U, tavro::OrderStatus::rejected}, {-2147483648.5, tavro::OrderStatus{-2147483647 - 1}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        Order order;
        order.parse(wire_with(8, value));
        EXPECT_EQ(order.status, expected);
    }
}

TEST(Order, ParseReadsTimesAsWholeMilliseconds) {
    const std::vector<std::pair<json, std::int64_t>> cases = {
        {0, 0}, {1717000000123, 1717000000123}, {12.9, 12}, {18446744073U, 18446744073}};
    for (const auto& [value, milliseconds] : cases) {
        SCOPED_TRACE(value.dump());
        Order order;
        order.parse(wire_with(13, value));
        EXPECT_EQ(order.creation_time.time_since_epoch(),
                  std::chrono::nanoseconds(milliseconds * 1000000));
        EXPECT_EQ(json::parse(order.dump())[13], milliseconds);
    }
}

TEST(Order, ParseIgnoresElementsAfterTheLastSlot) {
    json wire = json::parse(filled_order().dump());
    wire.push_back("extra");
    wire.push_back(json::object());
    Order order;
    order.parse(wire.dump());
    EXPECT_EQ(order.dump(), filled_order().dump());
}

TEST(Order, MarkCancelledRecordsTheCancellation) {
    Order order = filled_order();
    order.changed = false;
    order.processing_state = tavro::OrderProcessingState::active;
    const auto before = std::chrono::system_clock::now();

    order.mark_cancelled(2.0, 100.5, tavro::MarketRole::maker, 0.25, -1.5,
                         tavro::OrderCancellationReason::user_request, "by request");

    EXPECT_EQ(order.filled_quantity.value, 2.0);
    EXPECT_EQ(order.average_price.value, 100.5);
    EXPECT_EQ(order.market_role, tavro::MarketRole::maker);
    EXPECT_EQ(order.fee.value, 0.25);
    EXPECT_EQ(order.pnl.value, -1.5);
    EXPECT_EQ(order.status, tavro::OrderStatus::cancelled);
    EXPECT_EQ(order.cancellation_reason, tavro::OrderCancellationReason::user_request);
    EXPECT_EQ(order.processing_state, tavro::OrderProcessingState::cancelled);
    EXPECT_EQ(order.note, "by request");
    EXPECT_TRUE(std::isnan(order.moving_price.value));
    EXPECT_GE(order.update_time, before);
    EXPECT_TRUE(order.changed);
}

TEST(Order, MarkCancelledKeepsAnEarlierNoteWhenGivenNone) {
    Order order;
    order.note = "rejected: price band";

    order.mark_cancelled(0.0, 0.0, tavro::MarketRole::taker, 0.0, 0.0,
                         tavro::OrderCancellationReason::unspecified, "");
    EXPECT_EQ(order.note, "rejected: price band");

    order.mark_cancelled(0.0, 0.0, tavro::MarketRole::taker, 0.0, 0.0,
                         tavro::OrderCancellationReason::unspecified, "venue closed it");
    EXPECT_EQ(order.note, "venue closed it");
}

TEST(Order, CancellationReasonTexts) {
    const std::vector<std::pair<int, std::string>> cases = {{0, "none"},
                                                            {1, "unspecified"},
                                                            {2, "user request"},
                                                            {3, "participate do not initiate"},
                                                            {4, ""},
                                                            {-1, ""}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(tavro::cancellation_reason_text(tavro::OrderCancellationReason{value}), text)
            << value;
    }
}

}  // namespace
