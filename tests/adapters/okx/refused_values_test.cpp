#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "support/waits.hpp"
#include "ws_harness.hpp"

// Numbers the venue documents as never negative (prices, sizes, leverage) and an order's quantity,
// which is above zero, through the real adapter: frames handed to its connections' message hook
// and replies of the local venue to its polls. A record that breaks this is refused whole: the
// frame or the poll fails, no field, order or fill takes anything of it and nothing reaches an IPN
// client.
namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

using AssetAmount = Server::AssetAmount;
using UsdAmount = Server::UsdAmount;

struct RefusedText {
    const char* name;
    bool on_public;
    std::string text;
};

void PrintTo(const RefusedText& each, std::ostream* out) { *out << each.name; }

// A poll, the path it asks and the "data" of the venue's answer.
struct RefusedPollReply {
    const char* name;
    void (OkxServer::*poll)();
    std::string path;
    std::string data;
};

void PrintTo(const RefusedPollReply& each, std::ostream* out) { *out << each.name; }

std::string channel_push(const std::string& channel, const std::string& element) {
    return R"({"arg":{"channel":")" + channel + R"(","instId":"ETH-USD-SWAP"},"data":[)" + element +
           "]}";
}

std::string position_record_text(const std::string& average_price,
                                 const std::string& liquidation_price) {
    return R"({"instId":"ETH-USD-SWAP","pos":"-1","avgPx":")" + average_price +
           R"(","upl":"0","liqPx":")" + liquidation_price + R"(","mgnRatio":"1"})";
}

// An order of the registry, live on the venue under "11".
std::string registry_order_push(const std::string& members) {
    return channel_push("orders",
                        R"({"clOrdId":"A1","ordId":"11","instId":"ETH-USD-SWAP",)" + members + "}");
}

// What a refused record could reach: the adapter's price, position and leverage fields, the
// figures of a live registry order and the venue's open orders the adapter lists.
struct Reachable {
    std::vector<double> fields;
    std::vector<double> order;
    OrderStatus status;
    OrderProcessingState state;
    bool changed;
    std::vector<std::string> active_orders;

    bool operator==(const Reachable&) const = default;
};

// An adapter with ETH-USD-SWAP selected, a known value in every field a refused record could
// reach, the live order A1 (being moved) in its registry and the venue's open order 11 in its
// list.
class RefusedRecord : public ::testing::Test {
protected:
    void SetUp() override {
        adapter.position.set(Server::ContractQuantity(1));
        adapter.entry_price.set(UsdAmount(2000));
        adapter.liquidation_price.set(UsdAmount(1800));
        adapter.upl_mark.set(AssetAmount(0.5));
        adapter.opened_pos_qty.set(1);
        adapter.last_price.set(2500);
        adapter.mark_price.set(2501);
        adapter.index_price.set(2502);
        adapter.max_price.set(2600);
        adapter.min_price.set(2400);
        adapter.leverage.set(5);
        auto order = std::make_shared<Order>();
        order->internal_order_id.value = "A1";
        order->external_order_id.value = "11";
        order->instrument_id = "ETH-USD-SWAP:inverse";
        order->quantity.value = 2;
        order->price.value = 2500.5;
        order->filled_quantity.value = 0;
        order->average_price.value = 0;
        order->moving_price.value = 2501;
        order->processing_state = OrderProcessingState::active;
        {
            std::lock_guard lock(adapter.orders_mutex);
            adapter.orders.push_back(order);
        }
        std::lock_guard lock(adapter.active_orders_mutex);
        adapter.get_active_order_by_id(ExternalOrderID("11"), true);
    }

    Reachable reachable() {
        Reachable now;
        now.fields = {adapter.position.get().value,
                      adapter.entry_price.get().value,
                      adapter.liquidation_price.get().value,
                      adapter.upl_mark.get().value,
                      adapter.opened_pos_qty.get(),
                      adapter.last_price.get(),
                      adapter.mark_price.get(),
                      adapter.index_price.get(),
                      adapter.max_price.get(),
                      adapter.min_price.get(),
                      adapter.leverage.get()};
        {
            std::lock_guard lock(adapter.orders_mutex);
            const auto order = adapter.get_order(InternalOrderID("A1"), false);
            now.order = {order->quantity.value, order->price.value, order->filled_quantity.value,
                         order->average_price.value, order->moving_price.value};
            now.status = order->status;
            now.state = order->processing_state;
            now.changed = order->changed;
        }
        std::lock_guard lock(adapter.active_orders_mutex);
        for (const auto& order : adapter.active_orders) {
            now.active_orders.push_back(order->external_order_id.value);
        }
        return now;
    }

    // Runs `step`, which must fail with the parser's error, and checks that it changed nothing
    // and sent nothing.
    void expect_refused(const std::function<void()>& step) {
        const Reachable before = reachable();
        const auto frames = harness.during([&] { EXPECT_THROW(step(), simdjson::simdjson_error); });
        EXPECT_TRUE(frames.empty()) << frames.front();
        EXPECT_TRUE(reachable() == before);
        std::lock_guard lock(adapter.trades_mutex);
        EXPECT_TRUE(adapter.trades.empty());
    }

    AccountHarness harness;
    OkxServer& adapter = harness.adapter;
};

// The frame leaves the connection's message hook with the error, which ends that connection
// (see the hostile frames); the running step opens it again.
class RefusedFrame : public RefusedRecord, public ::testing::WithParamInterface<RefusedText> {};

TEST_P(RefusedFrame, ChangesNothingAndSendsNothing) {
    expect_refused([&] { adapter.wss_message(GetParam().text, GetParam().on_public); });
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RefusedFrame,
    ::testing::Values(
        RefusedText{"PositionEntryPriceNegative", false,
                    channel_push("positions", position_record_text("-5", "2600"))},
        RefusedText{"PositionLiquidationPriceNegative", false,
                    channel_push("positions", position_record_text("2000", "-1"))},
        RefusedText{
            "OrderSizeNegative", false,
            registry_order_push(R"("state":"filled","sz":"-1","accFillSz":"2","avgPx":"2500")")},
        RefusedText{"OrderSizeZero", false, registry_order_push(R"("state":"live","sz":"0")")},
        RefusedText{"OrderPriceNegative", false,
                    registry_order_push(R"("state":"live","px":"-100")")},
        RefusedText{"OrderAveragePriceNegative", false,
                    registry_order_push(R"("state":"filled","accFillSz":"2","avgPx":"-5")")},
        RefusedText{"OrderFilledSizeNegative", false,
                    registry_order_push(R"("state":"filled","accFillSz":"-1","avgPx":"2500")")},
        RefusedText{"TickerLastPriceNegative", true, channel_push("tickers", R"({"last":"-1"})")},
        RefusedText{"MarkPriceNegative", true, channel_push("mark-price", R"({"markPx":"-1"})")},
        RefusedText{"IndexPriceNegative", true, channel_push("index-tickers", R"({"idxPx":"-1"})")},
        RefusedText{
            "BuyLimitNegative", true,
            channel_push("price-limit", R"({"ts":"1597026383085","buyLmt":"-1","sellLmt":"1"})")},
        RefusedText{"SellLimitNegative", true,
                    channel_push("price-limit", R"({"ts":"1597026383085","buyLmt":"2700",)"
                                                R"("sellLmt":"-1"})")}),
    [](const auto& info) { return std::string(info.param.name); });

// The poll fails, and the worker's cycle reports it; the next poll comes at its usual time.
class RefusedReply : public RefusedRecord,
                     public ::testing::WithParamInterface<RefusedPollReply> {};

TEST_P(RefusedReply, FailsThePollAndChangesNothing) {
    harness.okx.venue.reply(GetParam().path, GetParam().data);
    OkxServer& server = adapter;
    const auto poll = GetParam().poll;
    expect_refused([&server, poll] { (server.*poll)(); });
}

std::string pending_order_reply(const std::string& members) {
    return R"([{"instId":"ETH-USD-SWAP","ordId":"12","clOrdId":"A1","state":"live",)" + members +
           "}]";
}

const std::string POSITIONS_POLL_PATH = "/api/v5/account/positions";
const std::string LEVERAGE_POLL_PATH = "/api/v5/account/leverage-info";
const std::string PENDING_ORDERS_POLL_PATH = "/api/v5/trade/orders-pending";

INSTANTIATE_TEST_SUITE_P(
    Replies, RefusedReply,
    ::testing::Values(
        RefusedPollReply{"PositionsEntryPriceNegative", &OkxServer::fetch_position,
                         POSITIONS_POLL_PATH, "[" + position_record_text("-5", "2600") + "]"},
        RefusedPollReply{"PositionsLiquidationPriceNegative", &OkxServer::fetch_position,
                         POSITIONS_POLL_PATH, "[" + position_record_text("2000", "-1") + "]"},
        RefusedPollReply{"LeverageNegative", &OkxServer::fetch_leverage, LEVERAGE_POLL_PATH,
                         R"([{"instId":"ETH-USD-SWAP","lever":"-3"}])"},
        RefusedPollReply{"LeverageZero", &OkxServer::fetch_leverage, LEVERAGE_POLL_PATH,
                         R"([{"instId":"ETH-USD-SWAP","lever":"0"}])"},
        RefusedPollReply{"PendingOrderSizeNegative", &OkxServer::fetch_orders,
                         PENDING_ORDERS_POLL_PATH, pending_order_reply(R"("sz":"-1","px":"2500")")},
        RefusedPollReply{"PendingOrderSizeZero", &OkxServer::fetch_orders, PENDING_ORDERS_POLL_PATH,
                         pending_order_reply(R"("sz":"0","px":"2500")")},
        RefusedPollReply{"PendingOrderPriceNegative", &OkxServer::fetch_orders,
                         PENDING_ORDERS_POLL_PATH, pending_order_reply(R"("sz":"1","px":"-100")")},
        RefusedPollReply{"PendingOrderAveragePriceNegative", &OkxServer::fetch_orders,
                         PENDING_ORDERS_POLL_PATH, pending_order_reply(R"("sz":"1","avgPx":"-5")")},
        RefusedPollReply{"PendingOrderFilledSizeNegative", &OkxServer::fetch_orders,
                         PENDING_ORDERS_POLL_PATH,
                         pending_order_reply(R"("sz":"1","accFillSz":"-1")")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedSetLeverageAnswer, IsJournalledAsAFailureAndLeavesTheLeverage) {
    for (const char* lever : {"-3", "0"}) {
        AccountHarness harness;
        harness.adapter.leverage.set(10);
        harness.okx.venue.reply("/api/v5/account/set-leverage",
                                std::string(R"([{"instId":"ETH-USD-SWAP","lever":")") + lever +
                                    R"(","mgnMode":"cross"}])");
        const auto frames =
            harness.during([&] { EXPECT_TRUE(harness.adapter.set_leverage_proc(20)); });
        ASSERT_EQ(frames.size(), 1u) << lever;
        EXPECT_EQ(frames[0].rfind(ipn(events::Broadcast_JournalRecord::topic,
                                      "Exception caught in set_leverage_routine: "),
                                  0),
                  0u)
            << lever;
        EXPECT_EQ(harness.adapter.leverage.get(), 10) << lever;
    }
}

// A tiny entry price of a large inverse position: the profit at the best price lies beyond a
// double. The worker's running step leaves it unset, and the robot is never sent an infinity.
TEST(UplBestBeyondADouble, IsUnsetAndNoInfinityIsSent) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(harness.open_public());
    harness.venue.push(PUBLIC_PATH,
                       R"({"arg":{"channel":"books5","instId":"BTC-USD-SWAP"},)"
                       R"("data":[{"asks":[["8476.98","415","0","13"]],)"
                       R"("bids":[["8476.97","256","0","12"]],"ts":"1597026383085"}]})");
    ASSERT_TRUE(harness.wait_for_ipn(events::Broadcast_Orderbook::topic, "1597026383085"));
    // The venue pushes a position of 1e10 contracts held from `entry`; true once it is set.
    const auto hold = [&](const std::string& entry, double entry_price) {
        harness.venue.push(PRIVATE_PATH, R"({"arg":{"channel":"positions","instType":"ANY"},)"
                                         R"("data":[{"avgPx":")" +
                                             entry +
                                             R"(","instId":"BTC-USD-SWAP","pos":"1e10",)"
                                             R"("upl":"0","liqPx":"1","mgnRatio":"1"}]})");
        return eventually([&] { return harness.adapter->entry_price.get().value == entry_price; });
    };
    // A sound entry price first: the running step computes the profit.
    ASSERT_TRUE(hold("8000", 8000));
    harness.cycle();
    EXPECT_TRUE(std::isfinite(harness.adapter->upl_best.get().value));

    ASSERT_TRUE(hold("1e-300", 1e-300));
    harness.cycle();
    EXPECT_TRUE(std::isnan(harness.adapter->upl_best.get().value));
    EXPECT_TRUE(harness.wait_for_ipn(events::Broadcast_UPL_Best::topic, "nan"));
    for (const std::string& payload : harness.ipn_payloads(events::Broadcast_UPL_Best::topic)) {
        EXPECT_EQ(payload.find("inf"), std::string::npos) << payload;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
