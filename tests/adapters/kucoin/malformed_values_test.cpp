// Values no venue sends, and values whose worth leaves the range of a double, through the real
// adapter: frames pushed by the local KuCoin venue on the private connection, and poll replies it
// is scripted with. A record holding one is malformed: the frame ends its connection, which the
// running step opens again, the poll fails and the connections stay, and nothing of the record
// reaches a field, an order, a trade or an IPN client.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ipn/orderbook_codec.hpp"
#include "order_fixture.hpp"
#include "support/waits.hpp"

namespace tavro::test::kucoin_values {

namespace events = ipn::adapters;
using adapters::KuCoinServer;

// The payload of a number field's broadcast as a number; "nan" for the unset one.
double broadcast_number(const std::string& payload) {
    try {
        return std::stod(payload);
    } catch (const std::exception&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

struct MalformedFrame {
    const char* name;
    std::string frame;
    // The field's topic whose broadcasts must not carry `value`; 0 for a frame of no field.
    std::uint16_t topic;
    double value;
};

void PrintTo(const MalformedFrame& c, std::ostream* out) { *out << c.name; }

// A record of the registered order "B2" (live as "v-B2", a limit buy of 2 at 2500.5) with the
// amounts given.
std::string registered_order_record(const std::string& amounts) {
    return R"({"T":"order.UNIFIED","d":{"ci":"B2","eT":"UPDATE","oi":"v-B2","s":"XBTUSDTM",)"
           R"("O":1,"U":1,"S":"BUY",)" +
           amounts + R"(,"oT":"LIMIT","os":4}})";
}

class KuCoinMalformedFrameTest : public KuCoinOrderTest,
                                 public ::testing::WithParamInterface<MalformedFrame> {
protected:
    // The registered order's amounts and state, as one text.
    std::string registered_order() {
        const auto found = order("B2");
        if (!found) return "none";
        return std::to_string(found->quantity.value) + " " + std::to_string(found->price.value) +
               " " + std::to_string(found->filled_quantity.value) + " " +
               std::to_string(found->average_price.value) + " " +
               std::to_string(static_cast<int>(found->status)) + " " +
               std::to_string(static_cast<int>(found->processing_state));
    }

    std::size_t trades_held() {
        std::lock_guard lock(harness.adapter->trades_mutex);
        return harness.adapter->trades.size();
    }
};

TEST_P(KuCoinMalformedFrameTest, EndsThePrivateConnectionAndReachesNothing) {
    const MalformedFrame& c = GetParam();
    add_order(*harness.adapter, "B2", OrderProcessingState::active, "v-B2", XBT_LINEAR,
              harness.now());
    const std::string before = registered_order();
    const std::vector<std::string> heard = markers.frames_during(*harness.adapter, *client, [&] {
        ASSERT_EQ(harness.venue.push(PRIVATE_PATH, c.frame), 1u);
        ASSERT_TRUE(harness.venue.wait_for_disconnections(PRIVATE_PATH, 1));
        // The running step opens the connection again, and the adapter is operative anew.
        ASSERT_TRUE(harness.cycle_until([&] {
            return harness.venue.wait_for_connections(PRIVATE_PATH, 2, 0ms) &&
                   harness.adapter->operative.get();
        }));
        harness.cycle(3);
    });
    EXPECT_EQ(registered_order(), before);
    EXPECT_FALSE(order("Z9")) << "an order of a malformed record was adopted";
    EXPECT_EQ(trades_held(), 0u);
    EXPECT_TRUE(payloads(heard, events::Broadcast_OrderTrade::topic).empty());
    for (const std::string& payload : payloads(heard, c.topic)) {
        EXPECT_NE(broadcast_number(payload), c.value) << payload;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KuCoinMalformedFrameTest,
    ::testing::Values(
        MalformedFrame{
            "OrderOfNegativeQuantity",
            R"({"T":"order.UNIFIED","d":{"ci":"Z9","eT":"OPEN","oi":"v9","s":"XBTUSDTM","O":1,)"
            R"("U":1,"S":"BUY","q":"-1","p":"100","oT":"LIMIT","os":2}})",
            0, 0},
        // An order of no quantity is no order either.
        MalformedFrame{
            "OrderOfNoQuantity",
            R"({"T":"order.UNIFIED","d":{"ci":"Z9","eT":"OPEN","oi":"v9","s":"XBTUSDTM","O":1,)"
            R"("U":1,"S":"BUY","q":"0","p":"100","oT":"LIMIT","os":2}})",
            0, 0},
        MalformedFrame{"RegisteredOrderOfNoQuantity",
                       registered_order_record(R"("q":"0","p":"2500.5","fS":"0","aP":"0")"), 0, 0},
        MalformedFrame{"RegisteredOrderAtANegativePrice",
                       registered_order_record(R"("q":"2","p":"-100","fS":"0","aP":"0")"), 0, 0},
        MalformedFrame{"RegisteredOrderFilledNegatively",
                       registered_order_record(R"("q":"2","p":"2500.5","fS":"-1","aP":"0")"), 0, 0},
        MalformedFrame{"RegisteredOrderAtANegativeAveragePrice",
                       registered_order_record(R"("q":"2","p":"2500.5","fS":"1","aP":"-5")"), 0, 0},
        MalformedFrame{"FillOfNegativeQuantityAndPrice",
                       R"({"T":"execution.UNIFIED","d":{"ti":"t1","E":1,"oi":"v-B2","ci":"B2",)"
                       R"("s":"XBTUSDTM","f":"0","q":"-1","p":"-100","S":"BUY","lR":"MAKER"}})",
                       0, 0},
        // A fill of no quantity is no fill, as an order of none is no order.
        MalformedFrame{
            "FillOfNoQuantity",
            R"({"T":"execution.UNIFIED","d":{"ti":"t1","E":1,"oi":"v-B2","ci":"B2",)"
            R"("s":"XBTUSDTM","f":"1.108","q":"0","p":"60000","S":"SELL","lR":"TAKER"}})",
            0, 0},
        MalformedFrame{
            "PositionAtANegativeEntryPrice",
            R"({"T":"position.UNIFIED","d":{"s":"XBTUSDTM","q":"1","eP":"-5","lP":"1","uPL":"0"}})",
            events::Broadcast_EntryPrice::topic, -5},
        MalformedFrame{"PositionAtANegativeLiquidationPrice",
                       R"({"T":"position.UNIFIED","d":{"s":"XBTUSDTM","q":"-1","eP":"5",)"
                       R"("lP":"-1","uPL":"0"}})",
                       events::Broadcast_LiquidationPrice::topic, -1},
        MalformedFrame{"NegativeLeverage",
                       R"({"T":"leverage.UNIFIED","d":{"s":"XBTUSDTM","l":"-3"}})",
                       events::Broadcast_Leverage::topic, -3},
        MalformedFrame{"NoLeverage", R"({"T":"leverage.UNIFIED","d":{"s":"XBTUSDTM","l":"0"}})",
                       events::Broadcast_Leverage::topic, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A position whose worth at the best price is beyond a double: its profit there is unknown.
TEST_F(KuCoinOrderTest, AProfitBeyondADoubleAtTheBestPriceIsUnset) {
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
    ASSERT_EQ(harness.venue.push_book("XBTUSDTM", {{"101", "1"}}, {{"99", "1"}}), 1u);
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_Orderbook::topic));
    // The venue lists the position it pushes: a position poll made meanwhile reads the same.
    const KuCoinPosition huge{"XBTUSDTM", "1e300", "1e300", "0", "0"};
    harness.venue.set_positions({huge});
    const std::vector<std::string> heard = markers.frames_during(*harness.adapter, *client, [&] {
        ASSERT_EQ(harness.venue.push_position(huge), 1u);
        // The push writes the position, then its entry price: both are in before a cycle.
        ASSERT_TRUE(eventually([&] {
            return harness.adapter->position.get().value == 1e300 &&
                   harness.adapter->entry_price.get().value == 1e300;
        }));
        harness.cycle(2);
    });
    EXPECT_TRUE(std::isnan(harness.adapter->upl_best.get().value))
        << harness.adapter->upl_best.get().value;
    for (const std::string& payload : payloads(heard, events::Broadcast_UPL_Best::topic)) {
        EXPECT_FALSE(std::isinf(broadcast_number(payload))) << payload;
    }
}

// The fields a poll writes, as one text.
using PollFields = std::function<std::string(KuCoinServer&)>;

std::string number_text(double value) { return std::to_string(value); }

struct MalformedReply {
    const char* name;
    const char* path;
    std::string reply;
    void (KuCoinServer::*poll)();
    std::string failure;
    PollFields fields;
};

void PrintTo(const MalformedReply& c, std::ostream* out) { *out << c.name; }

std::string success_of(const std::string& data) {
    return R"({"code":"200000","data":)" + data + "}";
}

std::string position_reply(const std::string& entry, const std::string& liquidation) {
    return success_of(R"([{"symbol":"XBTUSDTM","size":"1","entryPrice":")" + entry +
                      R"(","liquidationPrice":")" + liquidation + R"(","unrealizedPnL":"0"}])");
}

const PollFields POSITION_FIELDS = [](KuCoinServer& a) {
    return number_text(a.position.get().value) + number_text(a.opened_pos_qty.get()) +
           number_text(a.entry_price.get().value) + number_text(a.liquidation_price.get().value) +
           number_text(a.upl_mark.get().value);
};

const PollFields LEVERAGE_FIELDS = [](KuCoinServer& a) { return number_text(a.leverage.get()); };

const PollFields OVERVIEW_FIELDS = [](KuCoinServer& a) {
    return number_text(a.margin_ratio.get().value) + number_text(a.margin_health.get().value) +
           number_text(a.adjusted_equity.get().value) + number_text(a.free_margin.get().value) +
           number_text(a.locked_margin.get().value);
};

// The funding state, which the test's thread, standing for the worker, may read.
const PollFields FUNDING_STATE = [](KuCoinServer& a) {
    return std::to_string(a.last_funding.time.time_since_epoch().count()) + " " +
           number_text(a.last_funding.rate) + " " + number_text(a.last_funding.fee);
};

const PollFields ORDERS = [](KuCoinServer& a) {
    std::lock_guard lock(a.orders_mutex);
    return std::to_string(a.orders.size());
};

// An operative adapter whose polls have all run once, each leaving its fields set.
class KuCoinMalformedReplyTest : public ::testing::TestWithParam<MalformedReply> {
protected:
    void SetUp() override {
        harness.venue.set_positions({{"XBTUSDTM", "2", "100", "50", "0.5"}});
        ASSERT_TRUE(harness.become_settled());
        client = harness.snapshot_client();
        auto& adapter = *harness.adapter;
        ASSERT_TRUE(harness.cycle_until([&] {
            return adapter.position.get().value == 2 &&
                   !std::isnan(adapter.locked_margin.get().value);
        }));
    }

    KuCoinHarness harness;
    std::unique_ptr<IpnTestClient> client;
    BroadcastMarkers markers;
};

TEST_P(KuCoinMalformedReplyTest, FailsThePollAndChangesNothing) {
    const MalformedReply& c = GetParam();
    KuCoinServer& adapter = *harness.adapter;
    const std::string before = c.fields(adapter);
    harness.venue.set_reply(c.path, RestReply::raw(200, c.reply));
    const std::vector<std::string> heard = markers.frames_during(adapter, *client, [&] {
        try {
            (adapter.*c.poll)();
            ADD_FAILURE() << "the poll succeeded";
        } catch (const tavro::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.failure);
        }
    });
    EXPECT_EQ(c.fields(adapter), before);
    // Nothing the reply held was broadcast: a refused poll broadcasts no field at all.
    for (const std::uint16_t topic :
         {events::Broadcast_Position::topic, events::Broadcast_EntryPrice::topic,
          events::Broadcast_LiquidationPrice::topic, events::Broadcast_Leverage::topic,
          events::Broadcast_LockedMargin::topic, events::Broadcast_FreeMargin::topic,
          events::Broadcast_Funding::topic}) {
        EXPECT_TRUE(payloads(heard, topic).empty()) << topic;
    }
    EXPECT_TRUE(adapter.operative.get());
    for (const std::string& path : {PUBLIC_PATH, PRIVATE_PATH, TRADING_PATH}) {
        EXPECT_FALSE(harness.venue.wait_for_disconnections(path, 1, 0ms)) << path;
    }
}

// The last event time whose ledger search, ten minutes on, the clock can hold.
constexpr std::int64_t LAST_EVENT_TIME = 9223372036854 - 600000;

INSTANTIATE_TEST_SUITE_P(
    Replies, KuCoinMalformedReplyTest,
    ::testing::Values(
        MalformedReply{"FundingTimeWithoutRoomForTheFeeWindow", KuCoinVenue::FUNDING_HISTORY,
                       success_of(R"({"list":[{"ts":)" + std::to_string(LAST_EVENT_TIME + 1) +
                                  R"(,"fundingRate":"0"}]})"),
                       &KuCoinServer::fetch_fundings, "Field <ts> is out of range", FUNDING_STATE},
        MalformedReply{"LockedMarginBeyondADouble", KuCoinVenue::OVERVIEW,
                       success_of(R"({"availableMargin":"-1e308","adjustedEquity":"1e308"})"),
                       &KuCoinServer::fetch_account_overview, "Problem while parsing a number",
                       OVERVIEW_FIELDS},
        MalformedReply{"NegativeEntryPrice", KuCoinVenue::POSITIONS, position_reply("-5", "1"),
                       &KuCoinServer::fetch_position,
                       "Field <entryPrice> holds no valid number: \"-5\"", POSITION_FIELDS},
        MalformedReply{"NegativeLiquidationPrice", KuCoinVenue::POSITIONS,
                       position_reply("5", "-1"), &KuCoinServer::fetch_position,
                       "Field <liquidationPrice> holds no valid number: \"-1\"", POSITION_FIELDS},
        MalformedReply{"NegativeLeverage", KuCoinVenue::LEVERAGE,
                       success_of(R"([{"leverage":"-3"}])"), &KuCoinServer::fetch_leverage,
                       "Field <leverage> holds no valid number: \"-3\"", LEVERAGE_FIELDS},
        MalformedReply{"NoLeverage", KuCoinVenue::LEVERAGE, success_of(R"([{"leverage":"0"}])"),
                       &KuCoinServer::fetch_leverage,
                       "Field <leverage> holds no valid number: \"0\"", LEVERAGE_FIELDS},
        MalformedReply{"OrderOfNegativeSize", KuCoinVenue::OPEN_ORDERS,
                       success_of(R"({"items":[{"symbol":"XBTUSDTM","orderTime":1,"updatedTime":1,)"
                                  R"("clientOid":"R1","orderId":"r1","side":"BUY","size":"-2",)"
                                  R"("price":"100","orderType":"LIMIT","status":2}]})"),
                       &KuCoinServer::fetch_orders, "Field <size> holds no valid number: \"-2\"",
                       ORDERS},
        MalformedReply{"OrderOfNoSize", KuCoinVenue::ORDER_HISTORY,
                       success_of(R"({"items":[{"symbol":"XBTUSDTM","orderTime":1,"updatedTime":1,)"
                                  R"("clientOid":"R1","orderId":"r1","side":"BUY","size":"0",)"
                                  R"("price":"100","orderType":"LIMIT","status":3}]})"),
                       &KuCoinServer::fetch_orders, "Field <size> holds no valid number: \"0\"",
                       ORDERS}),
    [](const auto& info) { return std::string(info.param.name); });

// The ledger's amount is never negative: its direction says which way the fee went. A negative
// one fails the poll after the event is notified without a fee, as any ledger failure does.
TEST(KuCoinMalformedLedgerTest, ANegativeAmountIsNoFee) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_settled());
    const auto client = harness.snapshot_client();
    const std::int64_t event = harness.venue.now_milliseconds() + 1000;
    harness.advance(2s);
    harness.venue.set_fundings({{"XBTUSDTM", event, "0.0001"}});
    harness.venue.set_reply(
        KuCoinVenue::LEDGER,
        RestReply::raw(200, success_of(R"({"items":[{"amount":"-0.5","direction":"OUT"}]})")));
    try {
        harness.adapter->fetch_fundings();
        ADD_FAILURE() << "the poll succeeded";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Field <amount> holds no valid number: \"-0.5\"");
    }
    EXPECT_TRUE(std::isnan(harness.adapter->last_funding.fee));
    const auto notified = client->wait_for([&](const std::string& frame) {
        return has_topic(frame, events::Broadcast_Funding::topic) &&
               frame.find(std::to_string(event)) != std::string::npos;
    });
    ASSERT_TRUE(notified);
    EXPECT_EQ(notified->find("0.5"), std::string::npos) << *notified;
}

}  // namespace tavro::test::kucoin_values
