// The orders of the registry reconciled with the venue's own records: the replies of the venue's
// order queries read, and, through the adapter against the local trading venue, orders that
// ended while the private connection was down and orders taken but never answered.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "adapters/okx/order_query_replies.hpp"
#include "ipn/events_adapters.hpp"
#include "order_fixtures.hpp"
#include "order_road_fixture.hpp"
#include "support/fixture_reader.hpp"
#include "support/ipn_test_client.hpp"
#include "trading_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;

struct FoundCase {
    const char* name;
    nlohmann::json members;
    OrderStatus status;
    double filled_quantity;
    double average_price;
    double fee;
    OrderCancellationReason reason;
    const char* note;
};

TEST(OrderQueryReply, ReadsEachStateAsTheOrdersPushWould) {
    const double unset = std::nan("");
    const FoundCase cases[] = {
        {"live", nlohmann::json::object(), OrderStatus::live, 0, unset, 0,
         OrderCancellationReason::unspecified, ""},
        {"partially filled",
         {{"state", "partially_filled"}, {"accFillSz", "1"}, {"avgPx", "2500.5"}, {"fee", "-0.25"}},
         OrderStatus::live,
         1,
         2500.5,
         0.25,
         OrderCancellationReason::unspecified,
         ""},
        {"filled",
         {{"state", "filled"}, {"accFillSz", "2"}, {"avgPx", "2500.4"}, {"fee", "-0.5"}},
         OrderStatus::filled,
         2,
         2500.4,
         0.5,
         OrderCancellationReason::unspecified,
         ""},
        {"canceled by the user",
         {{"state", "canceled"}, {"cancelSource", "1"}},
         OrderStatus::cancelled,
         0,
         unset,
         0,
         OrderCancellationReason::user_request,
         "Order canceled by user."},
        {"canceled by market maker protection",
         {{"state", "mmp_canceled"}, {"cancelSource", "39"}},
         OrderStatus::cancelled,
         0,
         unset,
         0,
         OrderCancellationReason::unspecified,
         "Your order was canceled because market maker protection (MMP) was triggered."},
        {"canceled from an unknown source",
         {{"state", "canceled"}, {"cancelSource", "77"}},
         OrderStatus::cancelled,
         0,
         unset,
         0,
         OrderCancellationReason::unspecified,
         "Unknown cancellation reason"},
        {"canceled without a source",
         {{"state", "canceled"}, {"cancelSource", nullptr}},
         OrderStatus::cancelled,
         0,
         unset,
         0,
         OrderCancellationReason::unspecified,
         ""},
    };
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    for (const FoundCase& c : cases) {
        const OrderQueryReply reply =
            read_order_query_reply(reply_of("0", "[" + order_object(c.members) + "]"));
        ASSERT_TRUE(reply.answered()) << c.name;
        ASSERT_EQ(reply.orders.size(), 1u) << c.name;
        const QueriedOrder& order = reply.orders.front();
        EXPECT_EQ(order.client_order_id, "A1") << c.name;
        EXPECT_EQ(order.record.external_order_id.value, "601") << c.name;
        EXPECT_EQ(order.record.status, c.status) << c.name;
        EXPECT_EQ(order.record.price, 2500.5) << c.name;
        EXPECT_TRUE(same(order.record.filled_quantity, c.filled_quantity)) << c.name;
        EXPECT_TRUE(same(order.record.average_price, c.average_price)) << c.name;
        EXPECT_TRUE(same(order.record.fee, c.fee)) << c.name;
        EXPECT_EQ(order.record.cancellation_reason, c.reason) << c.name;
        EXPECT_EQ(order.record.note, c.note) << c.name;
    }
}

TEST(OrderQueryReply, LeavesOutAnOrderObjectThatBreaksARuleAndReadsTheOthers) {
    const nlohmann::json broken[] = {
        {{"sz", "0"}},
        {{"sz", "-1"}},
        {{"sz", nullptr}},
        {{"px", "nan"}},
        {{"accFillSz", "1e400"}},
        {{"avgPx", "-2500"}},
        {{"fee", "1e999"}},
        {{"state", "expired"}},
        {{"state", nullptr}},
        {{"ordId", ""}},
        {{"ordId", nullptr}},
        {{"ordId", 601}},
        {{"cTime", "later"}},
        {{"state", "canceled"}, {"cancelSource", "x"}},
    };
    for (const auto& members : broken) {
        const OrderQueryReply reply = read_order_query_reply(
            reply_of("0", "[" + order_object({{"clOrdId", "B1"}, {"ordId", "600"}}) + "," +
                              order_object(members) + ",5," +
                              order_object({{"clOrdId", "C1"}, {"ordId", "602"}}) + "]"));
        EXPECT_TRUE(reply.answered()) << members;
        ASSERT_EQ(reply.orders.size(), 2u) << members;
        EXPECT_EQ(reply.orders[0].client_order_id, "B1") << members;
        EXPECT_EQ(reply.orders[1].client_order_id, "C1") << members;
        EXPECT_EQ(reply.elements, 4u) << members;
        EXPECT_EQ(reply.last_venue_order_id, "602") << members;
    }
}

TEST(OrderQueryReply, AnswersThatAreNoListSayNothing) {
    struct Case {
        const char* text;
        const char* code;
    };
    const Case cases[] = {
        {R"({"code":"51603","msg":"Order does not exist","data":[]})", "51603"},
        {R"({"code":"50011","msg":"Rate limit reached. Please refer to API documentation.","data":[]})",
         "50011"},
        {"{}", ""},
        {"", ""},
        {R"({"code":0,"msg":"","data":[]})", ""},
        {R"({"code":"0","msg":"","data":{}})", ""},
        {R"({"code":"0","msg":"","data":[)", ""},
        {R"(["code","0"])", ""},
    };
    for (const Case& c : cases) {
        const OrderQueryReply reply = read_order_query_reply(c.text);
        EXPECT_EQ(reply.code, c.code) << c.text;
        EXPECT_FALSE(reply.answered()) << c.text;
        EXPECT_TRUE(reply.orders.empty()) << c.text;
    }
}

// A fill as the venue's fill list gives it, with `members` replacing its own.
std::string fill_object(const nlohmann::json& members) {
    nlohmann::json fill = {
        {"instType", "SWAP"},   {"instId", "ETH-USD-SWAP"}, {"tradeId", "91"},    {"ordId", "601"},
        {"clOrdId", "A1"},      {"billId", "71"},           {"fillPx", "2500.5"}, {"fillSz", "1"},
        {"side", "buy"},        {"execType", "M"},          {"fee", "-0.0001"},   {"feeCcy", "ETH"},
        {"ts", "1700000000000"}};
    for (const auto& [key, value] : members.items()) fill[key] = value;
    return fill.dump();
}

TEST(FillPage, ReadsTheFillsOfACompleteAnswerAndLeavesOutABrokenOne) {
    const FillPage page = read_fill_page(
        reply_of("0", "[" + fill_object({{"billId", "73"}, {"tradeId", "93"}}) + "," +
                          fill_object({{"billId", "72"}, {"fillSz", "-1"}}) + "," +
                          fill_object({{"billId", "71"}, {"fillPx", "nan"}}) + "," +
                          fill_object({{"billId", "70"}, {"tradeId", "90"}}) + "]"),
        Letter::none);
    ASSERT_TRUE(page.answered());
    ASSERT_EQ(page.trades.size(), 2u);
    EXPECT_EQ(page.trades[0].id, "93");
    EXPECT_EQ(page.trades[0].internal_order_id, "A1");
    EXPECT_EQ(page.trades[0].amount.value, 1);
    EXPECT_EQ(page.trades[0].fee.value, 0.0001);
    EXPECT_EQ(page.trades[1].id, "90");
    EXPECT_EQ(page.elements, 4u);
    EXPECT_EQ(page.last_bill_id, "70");

    const FillPage ends_unnamed =
        read_fill_page(reply_of("0", "[" + fill_object({}) + ",5]"), Letter::none);
    EXPECT_EQ(ends_unnamed.elements, 2u);
    EXPECT_EQ(ends_unnamed.last_bill_id, "");

    for (const std::string& text :
         {std::string(R"({"code":"50011","msg":"Too Many Requests","data":[]})"), std::string("{}"),
          std::string(R"({"code":"0","msg":""})"), std::string(R"({"code":"0","data":{}})"),
          reply_of("51000", "[" + fill_object({}) + "]")}) {
        const FillPage refused = read_fill_page(text, Letter::none);
        EXPECT_FALSE(refused.answered()) << text;
        EXPECT_TRUE(refused.trades.empty()) << text;
    }
}

class ReconciliationThroughVenue : public TradingRoad {};

TEST_F(ReconciliationThroughVenue, OrdersEndedWhileThePrivateConnectionWasDownEndAtTheNextLogin) {
    place({"A1", "A2", "A3"});
    cut_private_connection();
    road.venue.cancel_at_venue("A1");
    road.venue.fill_at_venue("A2");
    restore_private_connection();
    const auto login_time = road.clock.now();

    const auto frames = road.frames_during([&] {
        cycle_until([&] {
            return status_of("A1") == OrderStatus::cancelled &&
                   status_of("A2") == OrderStatus::filled &&
                   state_of("A2") == OrderProcessingState::finished;
        });
    });
    // Heard at once: the clock has not moved since the login.
    EXPECT_EQ(road.clock.now(), login_time);

    std::vector<std::string> cancelled;
    std::vector<nlohmann::json> infos_of_a2;
    std::size_t trades = 0;
    for (const auto& frame : frames) {
        const std::string payload = test::payload_of(frame);
        if (test::has_topic(frame, events::Broadcast_OrderCancelled::topic)) {
            cancelled.push_back(payload);
        }
        if (test::has_topic(frame, events::Broadcast_OrderTrade::topic)) {
            ++trades;
            EXPECT_EQ(nlohmann::json::parse(payload).value("internal_order_id", ""), "A2");
        }
        if (test::has_topic(frame, events::Broadcast_OrderInfo::topic)) {
            const auto slots = nlohmann::json::parse(payload);
            if (slots[0] == "A2") infos_of_a2.push_back(slots);
        }
    }
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].rfind(items({"A1"}), 0), 0u) << cancelled[0];
    EXPECT_NE(cancelled[0].find("Order canceled by system."), std::string::npos) << cancelled[0];
    ASSERT_FALSE(infos_of_a2.empty());
    EXPECT_EQ(infos_of_a2.back()[8], static_cast<int>(OrderStatus::filled));
    EXPECT_EQ(std::stod(infos_of_a2.back()[5].get<std::string>()), 2);
    EXPECT_EQ(trades, 1u);
    EXPECT_EQ(status_of("A3"), OrderStatus::live);

    // Two lists answer for the three orders, and the fills of the one that filled; the ended
    // orders and the fills from a minute before the orders were sent.
    EXPECT_EQ(requests_since_login(),
              (std::vector<std::string>{
                  "/api/v5/trade/orders-pending?instId=ETH-USD-SWAP&limit=100",
                  "/api/v5/trade/orders-history?begin=1699999940000&instId=ETH-USD-SWAP&"
                  "instType=SWAP&limit=100",
                  "/api/v5/trade/fills?begin=1699999940000&instId=ETH-USD-SWAP&limit=100"}));

    // The fill poll lists the same fill: it is not reported again.
    const auto again = road.broadcasts(events::Broadcast_OrderTrade::topic,
                                       [&] { road.adapter->fetch_trades_list(); });
    EXPECT_TRUE(again.empty());
}

// The login marks the orders before the connection counts as logged in: while the marking waits
// for the registry's lock, no amend or cancel may go out on the new connection.
TEST_F(ReconciliationThroughVenue, ALoginCountsOnlyOnceItHasMarkedTheOrders) {
    place({"A1"});
    cut_private_connection();
    std::unique_lock registry_lock(road.adapter->orders_mutex);
    road.venue.refuse_connections("/ws/v5/private", false);
    road.adapter->private_api_client.connect();
    // The new connection's subscription goes out just before the marking.
    ASSERT_TRUE(test::eventually([&] {
        std::size_t subscriptions = 0;
        for (const auto& frame : road.venue.frames("/ws/v5/private")) {
            subscriptions += frame.text.find(R"("op":"subscribe")") != std::string::npos;
        }
        return subscriptions == 2;
    }));
    EXPECT_FALSE(
        test::eventually([&] { return road.adapter->private_connection.is_logged_in(); }, 200ms));
    EXPECT_FALSE(road.adapter->operative.get());
    EXPECT_TRUE(road.adapter->order_checks.empty());
    registry_lock.unlock();
    wait_until([&] { return road.adapter->operative.get(); });
    std::lock_guard lock(road.adapter->orders_mutex);
    EXPECT_EQ(road.adapter->order_checks.count("A1"), 1u);
}

// The venue pushes an order's records only to a connection that has its orders subscription: the
// login counts, and its checks are due, from the subscription's answer on. A fill the venue makes
// after the login's answer and before that one, pushed to no one, reaches the robot by the check.
TEST_F(ReconciliationThroughVenue, AFillBeforeTheOrdersSubscriptionsAnswerReachesTheRobot) {
    place({"A1"});
    cut_private_connection();
    const auto subscription = [](const std::string& text) {
        return text.find(R"("op":"subscribe")") != std::string::npos;
    };
    road.venue.hold_frames([&](const test::OkxFrame& frame) { return subscription(frame.text); });
    road.venue.refuse_connections("/ws/v5/private", false);
    road.adapter->private_api_client.connect();
    ASSERT_TRUE(test::eventually([&] {
        std::size_t subscriptions = 0;
        for (const auto& frame : road.venue.frames("/ws/v5/private")) {
            subscriptions += subscription(frame.text);
        }
        return subscriptions == 2;
    }));
    // A round now finds no check due, and no order request may go out yet.
    road.check_orders();
    road.cycle();
    EXPECT_FALSE(road.adapter->operative.get());
    road.venue.fill_at_venue("A1");

    const auto frames = road.frames_during([&] {
        EXPECT_EQ(road.venue.handle_held_frames(), 1u);
        cycle_until([&] { return state_of("A1") == OrderProcessingState::finished; });
    });
    EXPECT_EQ(status_of("A1"), OrderStatus::filled);
    EXPECT_TRUE(road.adapter->operative.get());
    std::vector<nlohmann::json> infos;
    for (const auto& payload : test::payloads(frames, events::Broadcast_OrderInfo::topic)) {
        infos.push_back(nlohmann::json::parse(payload));
    }
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back()[0], "A1");
    EXPECT_EQ(infos.back()[8], static_cast<int>(OrderStatus::filled));
    EXPECT_EQ(test::payloads(frames, events::Broadcast_OrderTrade::topic).size(), 1u);
}

TEST_F(ReconciliationThroughVenue,
       OrderTakenUnansweredIsAcceptedAtTheNextLoginAndOneNeverReceivedIsRejected) {
    road.venue.leave_orders_unanswered(1);
    // The venue never receives A2: its request is lost on the way.
    road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
        if (frame.text.find(R"("clOrdId":"A2")") == std::string::npos) return std::nullopt;
        return std::string();
    });
    road.place("A1");
    road.cycle();
    road.wait_for_request("order");
    road.place("A2");
    road.cycle();
    road.wait_for_request("order", 1);
    ASSERT_EQ(state_of("A1"), OrderProcessingState::sent);
    ASSERT_EQ(state_of("A2"), OrderProcessingState::sent);

    cut_private_connection();
    restore_private_connection();
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
    const auto collect = [&](const std::function<void()>& action) {
        for (const auto& frame : road.frames_during(action)) {
            if (test::has_topic(frame, events::Broadcast_OrderAccepted::topic)) {
                accepted.push_back(test::payload_of(frame));
            }
            if (test::has_topic(frame, events::Broadcast_OrderRejected::topic)) {
                rejected.push_back(test::payload_of(frame));
            }
        }
    };
    collect([&] { cycle_until([&] { return state_of("A1") == OrderProcessingState::active; }); });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "600000000000000001"})});
    EXPECT_EQ(status_of("A1"), OrderStatus::live);
    // The lists, read whole since A2 was sent, do not hold it; before its acknowledgement limit
    // that proves nothing yet.
    EXPECT_EQ(state_of("A2"), OrderProcessingState::sent);
    EXPECT_EQ(requests_since_login(),
              (std::vector<std::string>{
                  "/api/v5/trade/orders-pending?instId=ETH-USD-SWAP&limit=100",
                  "/api/v5/trade/orders-history?begin=1699999940000&instId=ETH-USD-SWAP&"
                  "instType=SWAP&limit=100"}));

    // From the limit on, three such answers 2 s apart reject A2; A1 stays accepted.
    collect([&] {
        check_after(60s);
        check_after(2s);
    });
    EXPECT_TRUE(rejected.empty());
    collect([&] { check_after(2s); });
    EXPECT_EQ(rejected, std::vector<std::string>{
                            items({"A2", "2", "There is no ACK to order from exchange"})});
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_EQ(status_of("A1"), OrderStatus::live);
}

// Each list is read a page at a time, after the last order of the page before, until it ends or
// holds every order asked about.
TEST_F(ReconciliationThroughVenue, TwoHundredLiveOrdersCostAFewRequests) {
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.push_back("L" + std::to_string(i));
    place(ids);
    cut_private_connection();
    road.venue.cancel_at_venue("L0");
    restore_private_connection();
    cycle_until([&] { return status_of("L0") == OrderStatus::cancelled; });
    // The 199 open orders in two pages, L0 in the first page of the ended ones.
    const auto requests = requests_since_login();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], "/api/v5/trade/orders-pending?instId=ETH-USD-SWAP&limit=100");
    EXPECT_EQ(requests[1].rfind("/api/v5/trade/orders-pending?after=", 0), 0u) << requests[1];
    EXPECT_EQ(requests[2],
              "/api/v5/trade/orders-history?begin=1699999940000&instId=ETH-USD-SWAP&"
              "instType=SWAP&limit=100");
    for (const auto& id : ids) {
        if (id != "L0") EXPECT_EQ(status_of(id), OrderStatus::live) << id;
    }
}

// More ended orders than a page since the order was sent: the history is read to its end, and the
// venue's word that it never took the order counts from the acknowledgement limit on.
TEST_F(ReconciliationThroughVenue, AnOrderNeverReceivedOnABusyHistoryIsRejectedByThreeAnswers) {
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) ids.push_back("E" + std::to_string(i));
    place(ids);
    road.venue.cancel_all_at_venue();
    road.venue.set_frame_script([](const test::OkxFrame& frame) -> std::optional<std::string> {
        if (frame.text.find(R"("clOrdId":"A0")") == std::string::npos) return std::nullopt;
        return std::string();
    });
    road.place("A0");
    road.cycle();
    road.wait_for_request("order", ids.size());
    const auto sent = road.clock.now();
    requests_before = road.venue.requests().size();

    std::vector<std::string> rejected;
    for (int answer = 1; answer <= 3; ++answer) {
        const auto frames = road.broadcasts(events::Broadcast_OrderRejected::topic,
                                            [&] { check_after(answer == 1 ? 60s : 2s); });
        rejected.insert(rejected.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(rejected, std::vector<std::string>{
                            items({"A0", "2", "There is no ACK to order from exchange"})});
    EXPECT_EQ(road.clock.now() - sent, 64s);
    // Each round: the open orders (none), then the two pages of the ended ones.
    const auto requests = requests_since_login();
    ASSERT_EQ(requests.size(), 9u);
    for (std::size_t round = 0; round < 3; ++round) {
        EXPECT_EQ(requests[3 * round],
                  "/api/v5/trade/orders-pending?instId=ETH-USD-SWAP&limit=100");
        EXPECT_EQ(requests[3 * round + 1].rfind("/api/v5/trade/orders-history?begin=", 0), 0u);
        EXPECT_NE(requests[3 * round + 2].find("orders-history?after="), std::string::npos)
            << requests[3 * round + 2];
    }
}

class PendingOrderPollOfRejected : public ::testing::Test {
protected:
    OrderRoad road;
};

TEST_F(PendingOrderPollOfRejected, ListingAnOrderRejectedForWantOfAnAnswerTakesItBack) {
    auto order = road.add_order("A1", OrderProcessingState::sent);
    road.ask_until_rejected();
    road.cycle();
    ASSERT_EQ(order->status, OrderStatus::rejected);
    road.venue.reply("/api/v5/trade/orders-pending", "[" + order_object({{"ordId", "601"}}) + "]");
    const auto accepted = road.broadcasts(events::Broadcast_OrderAccepted::topic,
                                          [&] { road.adapter->fetch_orders(); });
    EXPECT_EQ(accepted, std::vector<std::string>{items({"A1", "601"})});
    EXPECT_EQ(order->status, OrderStatus::live);
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
