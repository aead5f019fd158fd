/*
 * Feeds hand-written JSON to the order record parser and to the readers of whole replies, and
 * compares the orders, counts, cursors and exceptions that come back with fixed expectations. A
 * single record goes through parse(), which frames the text, takes its members and hands them to
 * parse_order with the lookup below; whole replies go to read_orders, read_order_page and
 * read_order_detail with the same lookup. String builders fill in the members a case does not care
 * about, so a case spells out little more than what it tests. The tests share nothing but one
 * constant instrument, so they can run in any order.
 */
#include "adapters/kucoin/order_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {
namespace {

// The first argument is the id that parsed orders are expected to carry in instrument_id; the
// second is the symbol that the records name and lookup answers to.
const auto XBT = std::make_shared<Instrument>("XBTUSDTM:linear", "XBTUSDTM", 0.1, 1,
                                              ContractType::linear, "USDT");

// Null stands for a symbol that is not ours. The list readers leave such an element out, while
// parse_order called directly fails with "Instrument <DOGEUSDTM> is unknown", so the same lookup
// serves both expectations.
std::shared_ptr<Instrument> lookup(const std::string& symbol) {
    return symbol == "XBTUSDTM" ? XBT : nullptr;
}

// Text that frames to no object throws here with a message no refusal case expects, so a typing
// mistake in a test's JSON cannot pass for the parser's own refusal.
std::shared_ptr<Order> parse(const std::string& text) {
    VenueFrame frame(text);
    auto record = frame_members(frame);
    if (!record) throw tavro::exception("no object", "");
    return parse_order(*record, nullptr, lookup);
}

// A stream record with the members given replacing the defaults.
std::string stream_record(const std::string& members) {
    // The given members follow a trailing comma, so they must not be empty or the JSON would be
    // malformed. The defaults hold no "oT", "tIF", "pO", "os" or "cR": each case supplies those it
    // needs.
    return R"({"s":"XBTUSDTM","O":1700000000000000000,"U":1700000001000000000,"ci":"c1","oi":"v1",)"
           R"("S":"SELL","q":"3","p":"100.5","fS":"0","aP":"0","f":"","rO":true,)" +
           members + "}";
}

TEST(OrderRecordsTest, ReadsTheRestKeys) {
    // The times have 19 digits, more than a double can hold exactly (near 1.7e18 neighbouring
    // doubles lie 256 apart), so the nanosecond comparisons below also prove that they are read as
    // integers.
    const auto order = parse(
        R"({"symbol":"XBTUSDTM","orderTime":1700000000123456789,"updatedTime":1700000000223456789,)"
        R"("clientOid":"robot-7","orderId":"venue-7","side":"BUY","size":"2","price":"",)"
        R"("filledSize":"1","avgPrice":"101","fee":"0.01","reduceOnly":false,"orderType":"MARKET",)"
        R"("status":3,"cancelReason":"","oi":"ignored"})");
    EXPECT_EQ(order->instrument_id, "XBTUSDTM:linear");
    EXPECT_EQ(order->internal_order_id.value, "robot-7");
    // The record carries "oi" as well as "orderId". Once the long keys are detected the short one
    // plays no part, so "ignored" must not show up here.
    EXPECT_EQ(order->external_order_id.value, "venue-7");
    EXPECT_EQ(order->creation_time.time_since_epoch(),
              std::chrono::nanoseconds(1700000000123456789));
    EXPECT_EQ(order->update_time.time_since_epoch(), std::chrono::nanoseconds(1700000000223456789));
    EXPECT_EQ(order->side, OrderSide::buy);
    EXPECT_EQ(order->quantity.value, 2);
    // An empty price, as a market order has, becomes NaN and not 0. NaN equals nothing, itself
    // included, hence isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(order->price.value));
    EXPECT_EQ(order->filled_quantity.value, 1);
    EXPECT_EQ(order->average_price.value, 101);
    EXPECT_EQ(order->fee.value, 0.01);
    EXPECT_EQ(order->type, OrderType::market);
    // The status comes from the code 3 alone: the record has 1 of 2 filled and still reads as
    // filled, so the amounts do not override it.
    EXPECT_EQ(order->status, OrderStatus::filled);
    EXPECT_EQ(order->processing_state, OrderProcessingState::finished);
    EXPECT_EQ(order->cancellation_reason, OrderCancellationReason::none);
    EXPECT_TRUE(order->changed);
}

TEST(OrderRecordsTest, ReadsTheStreamKeys) {
    // Three members decide the type together: LIMIT with GTC and "pO" true gives post_only, where
    // "pO" false would give a plain limit.
    const auto order = parse(stream_record(R"("oT":"LIMIT","tIF":"GTC","pO":true,"os":2,"cR":"")"));
    EXPECT_EQ(order->side, OrderSide::sell);
    EXPECT_EQ(order->price.value, 100.5);
    // A zero filled quantity stays, a zero average price is unknown.
    EXPECT_EQ(order->filled_quantity.value, 0);
    EXPECT_TRUE(std::isnan(order->average_price.value));
    // The default "f" is an empty string, which means an unknown fee and not a fee of zero.
    EXPECT_TRUE(std::isnan(order->fee.value));
    EXPECT_TRUE(order->reduce_only);
    EXPECT_EQ(order->type, OrderType::post_only);
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
}

// A live stream record of a limit buy with the amounts given ("q", "p", "fS", "aP").
std::string amounts_record(const std::string& amounts) {
    // The amounts land between two commas, so they must be non-empty and carry no comma at either
    // end. The record leaves out "rO", "tIF", "pO" and "cR"; the rebate test parses one
    // successfully, which shows that the parser can do without them.
    return R"({"s":"XBTUSDTM","O":1,"U":1,"ci":"c1","oi":"v1","S":"BUY",)" + amounts +
           R"(,"oT":"LIMIT","os":2})";
}

// The members are appended to stream_record and must bring at least "oT" and "os"; the other
// fields are what the parser has to derive from them.
struct MappingCase {
    const char* name;
    std::string members;
    OrderType type;
    OrderStatus status;
    OrderProcessingState state;
    OrderCancellationReason reason;
};

// GoogleTest finds this overload through the namespace of the type and prints the case by its
// name; without it a failure would show the raw bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class OrderMappingTest : public ::testing::TestWithParam<MappingCase> {};

// Status and processing state are compared separately, although both follow from the one "os"
// code: a live order must be active and a cancelled one finished.
TEST_P(OrderMappingTest, MapsTypeStatusAndReason) {
    const MappingCase& c = GetParam();
    const auto order = parse(stream_record(c.members));
    EXPECT_EQ(order->type, c.type);
    EXPECT_EQ(order->status, c.status);
    EXPECT_EQ(order->processing_state, c.state);
    EXPECT_EQ(order->cancellation_reason, c.reason);
}

using State = OrderProcessingState;
using Reason = OrderCancellationReason;

// Codes 1, 2 and 4 all read as live, 5 and 6 as cancelled. The reason comes from "cR" by its text:
// POST_ONLY and USER have their own values, another text such as RISK gives unspecified, and an
// empty or absent one gives none. An unknown "oT" does not fail the record but leaves the type at
// zero. The case names become parts of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, OrderMappingTest,
    ::testing::Values(
        // Post-only is not read for IOC or FOK: a malformed one does not fail the record.
        MappingCase{"IocWhateverPostOnly", R"("oT":"LIMIT","tIF":"IOC","pO":"x","os":4,"cR":"")",
                    OrderType::ioc, OrderStatus::live, State::active, Reason::none},
        MappingCase{"Fok", R"("oT":"LIMIT","tIF":"FOK","os":2,"cR":"")", OrderType::fok,
                    OrderStatus::live, State::active, Reason::none},
        MappingCase{"PlainLimit", R"("oT":"LIMIT","tIF":"GTC","pO":false,"os":1,"cR":"")",
                    OrderType::limit, OrderStatus::live, State::active, Reason::none},
        MappingCase{"UnknownTypeLeftUnset", R"("oT":"STOP","os":2)", OrderType{0},
                    OrderStatus::live, State::active, Reason::none},
        MappingCase{"CancelledPostOnly", R"("oT":"LIMIT","os":6,"cR":"POST_ONLY")",
                    OrderType::limit, OrderStatus::cancelled, State::finished,
                    Reason::participate_do_not_initiate},
        MappingCase{"CancelledByUser", R"("oT":"LIMIT","os":5,"cR":"USER")", OrderType::limit,
                    OrderStatus::cancelled, State::finished, Reason::user_request},
        MappingCase{"CancelledOtherwise", R"("oT":"LIMIT","os":5,"cR":"RISK")", OrderType::limit,
                    OrderStatus::cancelled, State::finished, Reason::unspecified}),
    [](const auto& info) { return std::string(info.param.name); });

// The record is the complete JSON text, and the message is the whole text of the exception, not a
// part of it.
struct RefusalCase {
    const char* name;
    std::string record;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class OrderRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The try block stands in for EXPECT_THROW because the message has to be compared too. An
// exception of another type is not caught here and fails the test through GoogleTest.
TEST_P(OrderRefusalTest, FailsTheRecord) {
    const RefusalCase& c = GetParam();
    try {
        parse(c.record);
        FAIL() << "parsed";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// The parser reports the first problem it meets, so a record with several gaps pins the reading
// order: the DOGEUSDTM record lacks nearly everything but fails on its instrument, and
// MissingClientId also lacks a side and a quantity but fails on "ci". A symbol alone does not tell
// which key set is in use. Messages name the key as the record spells it, <q> from the stream and
// <size> from the lists. 1e999 is well-formed but beyond the largest double, about 1.8e308, so it
// is refused rather than read as infinity.
INSTANTIATE_TEST_SUITE_P(
    Records, OrderRefusalTest,
    ::testing::Values(
        RefusalCase{"NeitherKeySet", R"({"symbol":"XBTUSDTM"})", "Field set is undetected"},
        RefusalCase{"StatusAsText", stream_record(R"("oT":"LIMIT","os":"2")"),
                    "Field <os> is unreadable: The JSON element does not have the requested "
                    "type."},
        // Only the statuses 1 to 6 are the venue's.
        RefusalCase{"UndocumentedStatus", stream_record(R"("oT":"LIMIT","os":7)"),
                    "Order status 7 is not one the exchange documents"},
        RefusalCase{"StatusZero", stream_record(R"("oT":"LIMIT","os":0)"),
                    "Order status 0 is not one the exchange documents"},
        RefusalCase{"UnknownInstrument", R"({"s":"DOGEUSDTM","oi":"v1"})",
                    "Instrument <DOGEUSDTM> is unknown"},
        RefusalCase{"MissingClientId", R"({"s":"XBTUSDTM","O":1,"U":1,"oi":"v1"})",
                    "Field <ci> is unreadable: The JSON field referenced does not exist in this "
                    "object."},
        // No order has a negative quantity or price: such a record is not the venue's.
        RefusalCase{"NegativeQuantity", amounts_record(R"("q":"-1","p":"100","fS":"0","aP":"0")"),
                    "Field <q> holds no valid number: \"-1\""},
        RefusalCase{"NegativeRestSize",
                    R"({"symbol":"XBTUSDTM","orderTime":1,"updatedTime":1,"clientOid":"c",)"
                    R"("orderId":"v","side":"BUY","size":"-2","price":"10","orderType":"LIMIT",)"
                    R"("status":2})",
                    "Field <size> holds no valid number: \"-2\""},
        // Nor one of no quantity, from the stream as from the lists.
        RefusalCase{"ZeroQuantity", amounts_record(R"("q":"0","p":"100","fS":"0","aP":"0")"),
                    "Field <q> holds no valid number: \"0\""},
        RefusalCase{"ZeroRestSize",
                    R"({"symbol":"XBTUSDTM","orderTime":1,"updatedTime":1,"clientOid":"c",)"
                    R"("orderId":"v","side":"BUY","size":"0","price":"10","orderType":"LIMIT",)"
                    R"("status":3})",
                    "Field <size> holds no valid number: \"0\""},
        RefusalCase{"NegativePrice", amounts_record(R"("q":"2","p":"-100","fS":"0","aP":"0")"),
                    "Field <p> holds no valid number: \"-100\""},
        RefusalCase{"NegativeFilledQuantity",
                    amounts_record(R"("q":"2","p":"100","fS":"-1","aP":"0")"),
                    "Field <fS> holds no valid number: \"-1\""},
        RefusalCase{"NegativeAveragePrice",
                    amounts_record(R"("q":"2","p":"100","fS":"1","aP":"-5")"),
                    "Field <aP> holds no valid number: \"-5\""},
        RefusalCase{"QuantityBeyondADouble",
                    amounts_record(R"("q":"1e999","p":"100","fS":"0","aP":"0")"),
                    "Field <q> holds no valid number: \"1e999\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The fee is the one amount here that may be below zero; the same minus sign in "q", "p", "fS" or
// "aP" fails the record.
TEST(OrderRecordsTest, AFeeIsSignedForARebate) {
    const auto order =
        parse(amounts_record(R"("q":"2","p":"100","fS":"1","aP":"100","f":"-0.02")"));
    EXPECT_EQ(order->fee.value, -0.02);
}

TEST(OrderListTest, LeavesOutOtherSymbolsAndFailsOnAnUnreadableElement) {
    const std::string own =
        R"({"symbol":"XBTUSDTM","orderTime":1,"updatedTime":2,"clientOid":"c","orderId":"v",)"
        R"("side":"BUY","size":"1","price":"10","orderType":"LIMIT","status":2})";
    // The foreign element has nothing but a symbol and an order id. It is left out on its symbol
    // before its missing members could fail the list.
    const auto orders = read_orders(
        R"({"code":"200000","data":{"items":[{"symbol":"ETHUSDTM","orderId":"x"},)" + own + "]}}",
        lookup);
    // The assertion must stop the test here, as the next line indexes the vector.
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]->external_order_id.value, "v");
    // An element of our own symbol that cannot be read fails the whole list, so a caller never
    // takes a shortened list for the complete one.
    EXPECT_THROW(
        read_orders(R"({"code":"200000","data":{"items":[{"symbol":"XBTUSDTM"}]}})", lookup),
        tavro::exception);
}

// A REST record of the order "c", with the members given replacing the defaults.
std::string rest_record(const std::string& members) {
    // As in stream_record, the members come after a trailing comma and must not be empty.
    // "filledSize" and "avgPrice" are left out, and the cases that expect an order from such a
    // record show that they are optional.
    return R"({"symbol":"XBTUSDTM","orderTime":1,"updatedTime":2,"clientOid":"c","orderId":"v",)"
           R"("side":"BUY","size":"2","price":"10","orderType":"LIMIT",)" +
           members + "}";
}

// The reply is the venue's whole answer with its code and data, not a bare record as in the cases
// above.
struct PageCase {
    const char* name;
    std::string reply;
    std::size_t orders;
    // How many elements the page held, those of other symbols included.
    std::size_t items;
    // The history's cursor of the next page.
    std::optional<std::uint64_t> last_id;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class OrderPageTest : public ::testing::TestWithParam<PageCase> {};

// The two counts are checked apart: a page full of foreign orders has no orders for us and yet is
// not an empty page.
TEST_P(OrderPageTest, CountsTheItemsItReads) {
    const PageCase& c = GetParam();
    const OrderPage page = read_order_page(c.reply, lookup);
    EXPECT_EQ(page.orders.size(), c.orders);
    EXPECT_EQ(page.items, c.items);
    EXPECT_EQ(page.last_id, c.last_id);
}

// A cursor is a whole number of 0 or more, or the page is not the venue's.
TEST(OrderPageCursor, AnythingButAWholeNumberFailsThePage) {
    // Each cursor is spliced in as raw JSON: a negative number, a string, a fraction and a null.
    // The null matters most, since a page without "lastId" is valid and has no cursor, while an
    // explicit null fails. The items are empty, so nothing but the cursor can be the cause.
    for (const char* cursor : {"-1", "\"5\"", "1.5", "null"}) {
        EXPECT_THROW(read_order_page(std::string(R"({"code":"200000","data":{"lastId":)") + cursor +
                                         R"(,"items":[]}})",
                                     lookup),
                     tavro::exception)
            << cursor;
    }
}

// Missing data, missing items and an empty list all give an empty page instead of an error. The
// item count is taken from the elements and not from "pageSize", which says 20 where 0 is
// expected. In OtherSymbolCounted one of two elements is ours, hence 1 order and 2 items. The
// cursor in HistoryCursor does not fit into 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Replies, OrderPageTest,
    ::testing::Values(
        PageCase{"NoData", R"({"code":"200000"})", 0, 0, std::nullopt},
        PageCase{"NoItems", R"({"code":"200000","data":{"pageSize":20}})", 0, 0, std::nullopt},
        PageCase{"EmptyItems", R"({"code":"200000","data":{"pageSize":20,"items":[]}})", 0, 0,
                 std::nullopt},
        PageCase{"OtherSymbolCounted",
                 R"({"code":"200000","data":{"items":[{"symbol":"ETHUSDTM","orderId":"x"},)" +
                     rest_record(R"("status":2)") + "]}}",
                 1, 2, std::nullopt},
        PageCase{"HistoryCursor",
                 R"({"code":"200000","data":{"lastId":137487153727492,"tradeType":"FUTURES",)"
                 R"("items":[)" +
                     rest_record(R"("status":3)") + "]}}",
                 1, 1, 137487153727492}),
    [](const auto& info) { return std::string(info.param.name); });

struct DetailCase {
    const char* name;
    std::string reply;
    // The venue id read; empty when the reply holds no order.
    std::string venue_id;
    // Compared only when an order is expected; the cases without one hold a filler value.
    OrderStatus status;
};

void PrintTo(const DetailCase& c, std::ostream* out) { *out << c.name; }

class OrderDetailTest : public ::testing::TestWithParam<DetailCase> {};

// A reply without an order is a valid outcome and yields an empty result, so it is told apart from
// a failure, which throws.
TEST_P(OrderDetailTest, ReadsTheOrderOrNone) {
    const DetailCase& c = GetParam();
    const auto order = read_order_detail(c.reply, lookup);
    if (c.venue_id.empty()) {
        EXPECT_FALSE(order);
        return;
    }
    ASSERT_TRUE(order);
    EXPECT_EQ(order->external_order_id.value, c.venue_id);
    EXPECT_EQ(order->internal_order_id.value, "c");
    EXPECT_EQ(order->status, c.status);
}

// A null "data" and an absent one mean the same: the venue answered, and there is no such order.
INSTANTIATE_TEST_SUITE_P(
    Replies, OrderDetailTest,
    ::testing::Values(
        DetailCase{"Live", R"({"code":"200000","data":)" + rest_record(R"("status":2)") + "}", "v",
                   OrderStatus::live},
        DetailCase{"Filled",
                   R"({"code":"200000","data":)" +
                       rest_record(R"("status":3,"filledSize":"2","avgPrice":"10")") + "}",
                   "v", OrderStatus::filled},
        DetailCase{"NullData", R"({"code":"200000","data":null})", "", OrderStatus::live},
        DetailCase{"NoData", R"({"code":"200000"})", "", OrderStatus::live}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderDetailTest, ARefusalOrAMalformedRecordFails) {
    // A code other than success has its own exception type, so a caller can tell the venue's
    // refusal from a reply that could not be read.
    EXPECT_THROW(read_order_detail(R"({"code":"400100","msg":"Parameter Error"})", lookup),
                 RefusedReply);
    EXPECT_THROW(
        read_order_detail(
            R"({"code":"200000","data":{"symbol":"XBTUSDTM","orderTime":1,"updatedTime":2,)"
            R"("clientOid":"c","orderId":"v","side":"BUY","size":"0","price":"10",)"
            R"("orderType":"LIMIT","status":2}})",
            lookup),
        tavro::exception);
    // Without a code the reply is not taken for "no order", although it has no data either.
    EXPECT_THROW(read_order_detail("{}", lookup), tavro::exception);
}

}  // namespace
}  // namespace tavro::adapters::kucoin
