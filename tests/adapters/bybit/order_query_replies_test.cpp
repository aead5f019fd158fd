#include "adapters/bybit/order_query_replies.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "adapters/bybit/venue_reply.hpp"
#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

std::string list_reply(const std::string& elements, const std::string& cursor = "") {
    return R"({"retCode":0,"retMsg":"OK","result":{"category":"linear","list":[)" + elements +
           R"(],"nextPageCursor":")" + cursor + R"("},"retExtInfo":{},"time":1700000000000})";
}

// `base` with `members` (the text of JSON members) replacing or added to its own.
std::string with_members(const std::string& base, const std::string& members) {
    auto element = nlohmann::ordered_json::parse(base);
    element.update(nlohmann::ordered_json::parse("{" + members + "}"));
    return element.dump();
}

// An order record with the members the reading needs; `members` replace or add to them.
std::string order_element(const std::string& link_id, const std::string& members = "") {
    return with_members(
        R"({"orderId":"V-)" + link_id + R"(","orderLinkId":")" + link_id +
            R"(","symbol":"ETHUSDT","price":"2500.5","qty":"2","side":"Buy","orderStatus":"New",)"
            R"("cancelType":"UNKNOWN","rejectReason":"EC_NoError","avgPrice":"","leavesQty":"2",)"
            R"("cumExecQty":"0","cumExecValue":"0","cumExecFee":"0","orderType":"Limit"})",
        members);
}

TEST(BybitOrderQueryReplies, TheDocumentedOrderListGivesALiveOrderAndTheNextCursor) {
    const OrderListPage page = read_order_list(test::read_fixture("bybit", "order_realtime.json"));
    EXPECT_EQ(page.next_cursor, "page_args%3Dfd4300ae-7847-404e-b947-b46980a4d140%26symbol%3D6%26");
    EXPECT_TRUE(page.malformed.empty());
    ASSERT_EQ(page.records.size(), 1u);
    const VenueOrderRecord& record = page.records.at("test-000005");
    EXPECT_EQ(record.external_order_id.value, "fd4300ae-7847-404e-b947-b46980a4d140");
    EXPECT_EQ(record.status, OrderStatus::live);
    EXPECT_EQ(record.price, 1600);
    EXPECT_EQ(record.filled_quantity, 0);
    EXPECT_EQ(record.fee, 0);
    EXPECT_TRUE(std::isnan(record.pnl));
    EXPECT_EQ(record.market_role, MarketRole{0});
}

TEST(BybitOrderQueryReplies, EachStatusIsReadIntoItsKindWithTheRecordsFigures) {
    struct Case {
        const char* status;
        const char* members;
        OrderStatus kind;
        OrderCancellationReason reason;
        const char* note;
    };
    const Case cases[] = {
        {"Created", "", OrderStatus::live, OrderCancellationReason::unspecified, ""},
        {"PartiallyFilled", "", OrderStatus::live, OrderCancellationReason::unspecified, ""},
        {"Untriggered", "", OrderStatus::live, OrderCancellationReason::unspecified, ""},
        {"Filled", "", OrderStatus::filled, OrderCancellationReason::unspecified, ""},
        {"Cancelled", R"("cancelType":"CancelByUser")", OrderStatus::cancelled,
         OrderCancellationReason::user_request, ""},
        {"Cancelled", R"("rejectReason":"EC_PostOnlyWillTakeLiquidity")", OrderStatus::cancelled,
         OrderCancellationReason::participate_do_not_initiate, ""},
        {"PartiallyFilledCanceled", "", OrderStatus::cancelled,
         OrderCancellationReason::unspecified, ""},
        {"Deactivated", "", OrderStatus::cancelled, OrderCancellationReason::unspecified, ""},
        {"Rejected", R"("rejectReason":"EC_InvalidSymbolStatus")", OrderStatus::rejected,
         OrderCancellationReason::unspecified, "EC_InvalidSymbolStatus"},
        {"Rejected", "", OrderStatus::rejected, OrderCancellationReason::unspecified, ""},
    };
    for (const Case& test : cases) {
        std::string members = std::string(R"("orderStatus":")") + test.status +
                              R"(","cumExecQty":"1.5","avgPrice":"2500.25","cumExecFee":"-0.01")";
        if (*test.members) members += std::string(",") + test.members;
        const OrderListPage page = read_order_list(list_reply(order_element("A1", members)));
        ASSERT_EQ(page.records.count("A1"), 1u) << test.status << " " << test.members;
        const VenueOrderRecord& record = page.records.at("A1");
        EXPECT_EQ(record.status, test.kind) << test.status;
        EXPECT_EQ(record.cancellation_reason, test.reason) << test.status << " " << test.members;
        EXPECT_EQ(record.note, test.note) << test.status;
        EXPECT_EQ(record.external_order_id.value, "V-A1");
        EXPECT_EQ(record.filled_quantity, 1.5);
        EXPECT_EQ(record.average_price, 2500.25);
        EXPECT_EQ(record.fee, -0.01);
    }
}

TEST(BybitOrderQueryReplies, OptionalFiguresAreReadAsThePushReadsThem) {
    const OrderListPage page = read_order_list(
        list_reply(order_element("A1", R"("orderType":"Market","price":"0","closedPnl":"1.5",)"
                                       R"("cumExecFee":"0.25")") +
                   "," + order_element("A2", R"("closedPnl":"-0.25","cumExecFee":"0.25")")));
    const VenueOrderRecord& market = page.records.at("A1");
    EXPECT_EQ(market.market_role, MarketRole::taker);
    EXPECT_TRUE(std::isnan(market.price));
    EXPECT_TRUE(std::isnan(market.average_price));
    EXPECT_EQ(market.pnl, 1.75);
    EXPECT_FALSE(std::signbit(page.records.at("A2").pnl));
}

// A record that breaks the venue's rules answers nothing for its order; the others stand.
TEST(BybitOrderQueryReplies, AMalformedRecordAnswersNothingForItsOrderOnly) {
    const char* const broken[] = {
        R"("qty":"0")",
        R"("qty":"-2")",
        R"("qty":"")",
        R"("qty":2)",
        R"("qty":"1e400")",
        R"("orderStatus":"Sleeping")",
        R"("orderStatus":null)",
        R"("orderId":"")",
        R"("price":"-1")",
        R"("price":"abc")",
        R"("cumExecQty":"-0.5")",
        R"("cumExecQty":"nan")",
        R"("avgPrice":"-1")",
        R"("avgPrice":null)",
        R"("cumExecFee":"inf")",
        R"("closedPnl":"x")",
        R"("orderType":7)",
    };
    for (const char* members : broken) {
        const OrderListPage page =
            read_order_list(list_reply(order_element("A1") + "," + order_element("BAD", members) +
                                       "," + order_element("BAD")));
        EXPECT_EQ(page.malformed, std::set<std::string>{"BAD"}) << members;
        EXPECT_EQ(page.records.size(), 1u) << members;
        EXPECT_EQ(page.records.count("A1"), 1u) << members;
    }
    // A record without a client id is no answer to any query.
    const OrderListPage anonymous =
        read_order_list(list_reply(R"({"orderId":"9","orderLinkId":"","qty":"0"})"));
    EXPECT_TRUE(anonymous.records.empty());
    EXPECT_TRUE(anonymous.malformed.empty());
}

TEST(BybitOrderQueryReplies, AnEmptyListHoldsNoRecord) {
    const OrderListPage page = read_order_list(list_reply(""));
    EXPECT_TRUE(page.records.empty());
    EXPECT_TRUE(page.malformed.empty());
    EXPECT_EQ(page.next_cursor, "");
}

TEST(BybitOrderQueryReplies, ARefusalOrAReplyOfAnotherShapeAnswersNothing) {
    struct Case {
        std::string reply;
        std::string message;
    };
    const Case cases[] = {
        {R"({"retCode":10001,"retMsg":"params error: symbol invalid","result":{}})",
         "params error: symbol invalid"},
        {R"({"retCode":10006,"retMsg":"Too many visits!","result":{"list":[]}})",
         "Too many visits!"},
        {R"({"retCode":"0","retMsg":"OK","result":{"list":[]}})", "OK"},
        {R"({"retCode":0,"retMsg":"OK"})", "The reply holds no \"result\" object"},
        {R"({"retCode":0,"retMsg":"OK","result":{"list":{}}})",
         "Field \"list\" of the reply is no array"},
        {R"({"retCode":0,"retMsg":"OK","result":{"category":"linear"}})",
         "Field \"list\" of the reply is no array"},
        {R"({"retCode":0,"retMsg":"OK","result":{"list":[1]}})",
         "An element of \"list\" is no object"},
        {"<html>502</html>", ""},
        {R"({"retCode":0,"retMsg":"OK","result":{"list":[],"nextPageCursor":"a&symbol=X"}})",
         "Field \"nextPageCursor\" is no cursor: a&symbol=X"},
    };
    for (const Case& test : cases) {
        for (int reader = 0; reader < 2; ++reader) {
            try {
                if (reader == 0) {
                    read_order_list(test.reply);
                } else {
                    read_executions(test.reply);
                }
                ADD_FAILURE() << test.reply << " was read";
            } catch (const tavro::exception& e) {
                if (!test.message.empty()) EXPECT_EQ(std::string(e.what()), test.message);
            }
        }
    }
}

// The venue lists the newest orders first: a page tells how far back it reaches by the earliest
// "createdTime" of all its records, when every one has a time that reads.
TEST(BybitOrderQueryReplies, APageReachesBackToItsEarliestCreationTime) {
    using std::chrono::milliseconds;
    const auto at = [](std::int64_t time) {
        return std::chrono::system_clock::time_point(milliseconds(time));
    };
    struct Case {
        std::string elements;
        std::optional<std::chrono::system_clock::time_point> earliest;
    };
    const Case cases[] = {
        {order_element("A1", R"("createdTime":"1700000000500")") + "," +
             order_element("A2", R"("createdTime":"1700000000100")") + "," +
             R"({"orderLinkId":"","createdTime":"1700000000050"})",
         at(1700000000050)},
        {order_element("A1", R"("createdTime":"1700000000500")") + "," + order_element("A2"),
         std::nullopt},
        {order_element("A1", R"("createdTime":1700000000500)"), std::nullopt},
        {order_element("A1", R"("createdTime":"-1")"), std::nullopt},
        {order_element("A1", R"("createdTime":"9223372036854775807")"), std::nullopt},
        {order_element("A1", R"("createdTime":"1.7e12")"), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(read_order_list(list_reply(test.elements)).earliest_created, test.earliest)
            << test.elements;
    }
}

TEST(BybitOrderQueryReplies, OnlyRetCode10006IsTheRateLimitsRefusal) {
    EXPECT_TRUE(refused_for_rate_limit(
        R"({"retCode":10006,"retMsg":"Too many visits!","result":{},"time":1700000000000})"));
    for (const char* other : {R"({"retCode":10016,"retMsg":"Internal server error"})",
                              R"({"retCode":"10006"})", R"({"retCode":0,"result":{"list":[]}})",
                              "<html>403 Forbidden</html>", "", R"([10006])"}) {
        EXPECT_FALSE(refused_for_rate_limit(other)) << other;
    }
}

std::string fill_element(const std::string& members = "") {
    return with_members(
        R"({"symbol":"ETHUSDT","orderType":"Limit","orderLinkId":"A1","side":"Sell",)"
        R"("orderId":"V-A1","execTime":"1700000000123","isMaker":true,"execFee":"-0.05",)"
        R"("execId":"E-1","execPrice":"2500.5","execQty":"0.5","execType":"Trade"})",
        members);
}

TEST(BybitOrderQueryReplies, TheDocumentedExecutionListGivesOneTakerFill) {
    const ExecutionPage page = read_executions(test::read_fixture("bybit", "execution_list.json"));
    EXPECT_EQ(page.next_cursor, "132766%3A2%2C132766%3A2");
    EXPECT_EQ(page.malformed, 0u);
    ASSERT_EQ(page.fills.size(), 1u);
    const Execution& fill = page.fills[0];
    EXPECT_EQ(fill.trade_id, "e0cbe81d-0f18-5866-9415-cf319b5dab3b");
    EXPECT_EQ(fill.venue_order_id, "8c065341-7b52-4ca9-ac2c-37e31ac55c94");
    EXPECT_EQ(fill.client_order_id, "");
    EXPECT_EQ(fill.symbol, "ETHPERP");
    EXPECT_TRUE(fill.buy);
    EXPECT_EQ(fill.price, 1190.15);
    EXPECT_EQ(fill.quantity, 0.1);
    EXPECT_EQ(fill.fee, 0.071409);
    EXPECT_EQ(fill.market_role, MarketRole::taker);
    EXPECT_EQ(fill.time, 1672282722429);
}

TEST(BybitOrderQueryReplies, AMalformedFillIsLeftOutAndCounted) {
    const char* const broken[] = {
        R"("execQty":"0")",
        R"("execQty":"-1")",
        R"("execPrice":"0")",
        R"("execPrice":"x")",
        R"("execFee":"nan")",
        R"("execId":"")",
        R"("side":"Both")",
        R"("isMaker":"true")",
        R"("execTime":"-5")",
        R"("execTime":"12a")",
        R"("execTime":"")",
        R"("orderLinkId":null)",
        // Beyond the last time the system clock holds.
        R"("execTime":"9223372036854775807")",
    };
    for (const char* members : broken) {
        const ExecutionPage page =
            read_executions(list_reply(fill_element() + "," + fill_element(members)));
        EXPECT_EQ(page.malformed, 1u) << members;
        ASSERT_EQ(page.fills.size(), 1u) << members;
        const Execution& fill = page.fills[0];
        EXPECT_FALSE(fill.buy);
        EXPECT_EQ(fill.client_order_id, "A1");
        EXPECT_EQ(fill.quantity, 0.5);
        EXPECT_EQ(fill.fee, -0.05);
        EXPECT_EQ(fill.market_role, MarketRole::maker);
        EXPECT_EQ(fill.time, 1700000000123);
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
