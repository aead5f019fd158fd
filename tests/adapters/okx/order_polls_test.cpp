#include <gtest/gtest.h>

#include "adapters/okx/okx_json.hpp"
#include "ipn/events_adapters.hpp"
#include "order_fixtures.hpp"
#include "order_road_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;

const std::string PENDING = "/api/v5/trade/orders-pending";
const std::string FILLS = "/api/v5/trade/fills";

// The venue's example of a pending order, for the given ids, in the selected instrument.
std::string pending_order(const std::string& venue_id, const std::string& client_id = "") {
    std::string text = test::read_fixture("okx", "rest_orders_pending.json");
    text = text.substr(text.find('{', text.find("\"data\"")));
    text = text.substr(0, text.rfind(']'));
    text = replaced(text, "1752588852617379840", venue_id);
    text = replaced(text, R"("instId": "BTC-USDT")", R"("instId": "ETH-USD-SWAP")");
    return replaced(text, R"("clOrdId": "")", R"("clOrdId": ")" + client_id + "\"");
}

std::vector<std::string> venue_ids(OkxServer& adapter) {
    std::lock_guard lock(adapter.active_orders_mutex);
    std::vector<std::string> ids;
    for (const auto& order : adapter.active_orders) ids.push_back(order->external_order_id.value);
    return ids;
}

class PendingOrderPoll : public ::testing::Test {
protected:
    std::vector<std::string> reported(std::uint16_t topic) {
        return road.broadcasts(topic, [&] { road.adapter->fetch_orders(); });
    }

    OrderRoad road;
};

TEST_F(PendingOrderPoll, AdoptsAndReportsTheVenuesOpenOrders) {
    road.venue.reply(PENDING, "[" + pending_order("1", "A1") + "," + pending_order("2") + "]");
    EXPECT_EQ(reported(events::Broadcast_OrderInfo::topic).size(), 2u);
    EXPECT_EQ(venue_ids(*road.adapter), (std::vector<std::string>{"1", "2"}));
    const auto first = road.adapter->get_active_order_by_id(ExternalOrderID("1"), false);
    EXPECT_EQ(first->internal_order_id.value, "A1");
    EXPECT_EQ(first->instrument_id, "ETH-USD-SWAP:linear");
    EXPECT_EQ(first->price.value, 13013.5);
    const auto request = road.venue.wait_for_request(PENDING);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "instId=ETH-USD-SWAP");
}

TEST_F(PendingOrderPoll, OrdersNoLongerListedAreReportedGone) {
    road.venue.reply(PENDING, "[" + pending_order("1") + "," + pending_order("2") + "]");
    road.adapter->fetch_orders();
    road.venue.reply(PENDING, "[" + pending_order("2") + "]");
    const auto gone = reported(events::Broadcast_OrderGone::topic);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].substr(0, 7), R"(["","1")");
    EXPECT_EQ(venue_ids(*road.adapter), std::vector<std::string>{"2"});

    road.venue.reply(PENDING, "[]");
    EXPECT_EQ(reported(events::Broadcast_OrderGone::topic).size(), 1u);
    EXPECT_TRUE(venue_ids(*road.adapter).empty());
}

TEST_F(PendingOrderPoll, ErrorAnswerChangesNothing) {
    road.venue.reply(PENDING, "[" + pending_order("1") + "]");
    road.adapter->fetch_orders();
    for (const auto& reply :
         {test::OkxRestReply::error("50011", "Too Many Requests", 429),
          test::OkxRestReply::error("50001", "Service temporarily unavailable"),
          test::OkxRestReply::raw(200, R"({"msg":"","data":[]})"),
          test::OkxRestReply::raw(500, "<html>busy</html>"), test::OkxRestReply::dropped()}) {
        road.venue.set_reply(PENDING, reply);
        std::vector<std::string> infos;
        const auto gone = road.broadcasts(events::Broadcast_OrderGone::topic, [&] {
            infos = road.broadcasts(events::Broadcast_OrderInfo::topic, [&] {
                try {
                    road.adapter->fetch_orders();
                } catch (const std::exception&) {
                    // A text that is no JSON at all fails the poll; the worker reports it.
                }
            });
        });
        EXPECT_TRUE(gone.empty()) << reply.body;
        EXPECT_TRUE(infos.empty()) << reply.body;
        EXPECT_EQ(venue_ids(*road.adapter), std::vector<std::string>{"1"}) << reply.body;
    }
}

TEST_F(PendingOrderPoll, MalformedElementFailsWithoutPruning) {
    road.venue.reply(PENDING, "[" + pending_order("1") + "]");
    road.adapter->fetch_orders();
    road.venue.reply(PENDING, "[" + pending_order("2") + R"(,{"state":"live"}])");
    EXPECT_THROW(road.adapter->fetch_orders(), simdjson::simdjson_error);
    EXPECT_EQ(venue_ids(*road.adapter), (std::vector<std::string>{"1", "2"}));
}

TEST_F(PendingOrderPoll, WithoutInstrumentNothingIsAskedAndThePollIsDueAgain) {
    road.adapter->instrument.store(nullptr);
    road.adapter->next_orders_fetch = road.clock.now() + 30s;
    road.adapter->fetch_orders();
    road.adapter->fetch_trades_list();
    EXPECT_EQ(road.adapter->next_orders_fetch.load(), road.clock.now());
    EXPECT_TRUE(road.venue.requests().empty());
}

class FillPoll : public ::testing::Test {
protected:
    std::vector<std::string> reported() {
        return road.broadcasts(events::Broadcast_OrderTrade::topic,
                               [&] { road.adapter->fetch_trades_list(); });
    }

    OrderRoad road;
};

TEST_F(FillPoll, EachFillIsReportedOnceWithItsSmallSizeExact) {
    road.venue.set_reply(
        FILLS, test::OkxRestReply::raw(200, test::read_fixture("okx", "rest_fills.json")));
    const auto trades = reported();
    ASSERT_EQ(trades.size(), 1u);
    const auto trade = nlohmann::json::parse(trades[0]);
    EXPECT_EQ(trade["id"], "744876980");
    EXPECT_EQ(trade["amount"], 0.00192834);
    EXPECT_EQ(trade["exchange"], "OKX");
    EXPECT_TRUE(reported().empty());
    const auto request = road.venue.wait_for_request(FILLS);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query, "instId=ETH-USD-SWAP");
}

TEST_F(FillPoll, ErrorAnswerReportsNothing) {
    road.venue.reply_error(FILLS, "50011", "Too Many Requests");
    EXPECT_TRUE(reported().empty());
    road.venue.set_reply(
        FILLS, test::OkxRestReply::raw(200, replaced(test::read_fixture("okx", "rest_fills.json"),
                                                     R"("code": "0")", R"("code": "50001")")));
    EXPECT_TRUE(reported().empty());
}

TEST_F(FillPoll, FillsGivenAsAnObjectAreReadLikeAList) {
    nlohmann::json reply = nlohmann::json::parse(test::read_fixture("okx", "rest_fills.json"));
    nlohmann::json fill = reply["data"][0];
    reply["data"] = nlohmann::json::object({{"first", fill}});
    fill["tradeId"] = "744876981";
    reply["data"]["second"] = fill;
    road.venue.set_reply(FILLS, test::OkxRestReply::raw(200, reply.dump()));
    EXPECT_EQ(reported().size(), 2u);
}

TEST_F(FillPoll, AFillTheVenueCouldNotMeanIsRefusedAndNotReported) {
    nlohmann::json reply = nlohmann::json::parse(test::read_fixture("okx", "rest_fills.json"));
    for (const char* changes : {R"({"ts":"9223372036855"})", R"({"fillPx":"nan"})",
                                R"({"fillSz":"-0.5"})", R"({"fee":"1e400"})"}) {
        nlohmann::json fill = reply["data"][0];
        fill.merge_patch(nlohmann::json::parse(changes));
        nlohmann::json answer = reply;
        answer["data"] = nlohmann::json::array({fill});
        road.venue.set_reply(FILLS, test::OkxRestReply::raw(200, answer.dump()));
        bool refused = false;
        const auto trades = road.broadcasts(events::Broadcast_OrderTrade::topic, [&] {
            try {
                road.adapter->fetch_trades_list();
            } catch (const std::invalid_argument&) {
                refused = true;
            }
        });
        EXPECT_TRUE(refused) << changes;
        EXPECT_TRUE(trades.empty()) << changes;
    }
}

TEST_F(FillPoll, MalformedFillFailsWithTheLibrarysError) {
    road.venue.reply(FILLS, R"([{"ts":"abc"}])");
    EXPECT_THROW(road.adapter->fetch_trades_list(), std::invalid_argument);
    road.venue.set_reply(FILLS, test::OkxRestReply::raw(200, "not json"));
    EXPECT_THROW(road.adapter->fetch_trades_list(), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
