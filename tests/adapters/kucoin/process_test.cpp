#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_event_table.hpp"
#include "support/order_life.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

// A KuCoin instance of the product run as its own process against a local venue.
class KuCoinProcessTest : public VenueProcessFixture<KuCoinVenue> {
protected:
    KuCoinProcessTest() : VenueProcessFixture(5, kucoin_settings) {}

    // Operative, and so the private connection follows the orders and the position: the venue
    // answered those subscriptions before the adapter turned operative.
    bool start_trading(const std::string& instance) {
        return start_until("Adapter is OPERATIVE", instance) &&
               venue.subscriptions(KuCoinVenue::PRIVATE_PATH).size() == 4;
    }
};

TEST_F(KuCoinProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "kucoin-local"));

    EXPECT_THAT(child->output(), ::testing::HasSubstr("Current instrument: XBTUSDTM"));
    const auto requests = venue.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target(), std::string(KuCoinVenue::INSTRUMENTS) + "?tradeType=FUTURES");
    EXPECT_EQ(requests[1].target(), KuCoinVenue::API_KEY);
    for (const auto& request : requests) {
        EXPECT_TRUE(request.accepted()) << request.target() << " " << request.refusal_code;
    }
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::PRIVATE_PATH, 1, 30s));
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::TRADING_PATH, 1, 30s));
    EXPECT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PUBLIC_PATH, 4, 30s));
    EXPECT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PRIVATE_PATH, 4, 30s));

    connect_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"XBTUSDTM:linear", "ETHUSDTM:linear", "XBTUSDM:inverse"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    stop();
}

TEST_F(KuCoinProcessTest, PlacesAndCancelsAnOrderThroughTheLocalVenue) {
    ASSERT_TRUE(start_trading("kucoin-orders"));
    connect_client();

    Order order;
    order.internal_order_id.value = "P1";
    order.instrument_id = "XBTUSDTM:linear";
    order.type = OrderType::post_only;
    order.side = OrderSide::buy;
    order.quantity.value = 3;
    order.price.value = 59990.5;
    client->send(ipn_frame(ipn::adapters::PlaceOrder::topic, order.dump()));
    ASSERT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderAccepted::topic, "P1", 30s))
        << child->output();
    const auto requests = venue.trading_requests("uta.order");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              R"({"args":{"clientOid":"P1","orderType":"LIMIT","postOnly":true,"price":"59990.5",)"
              R"("reduceOnly":false,"side":"BUY","size":"3","sizeUnit":"UNIT","symbol":"XBTUSDTM",)"
              R"("tradeType":"FUTURES"},"id":"P1","op":"uta.order"})");

    client->send(ipn_frame(ipn::adapters::CancelOrder::topic, ipn::join_items({"P1", "", "C1"})));
    EXPECT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderCancelled::topic, "P1", 30s))
        << child->output();
    EXPECT_EQ(venue.orders().at(0).cancel_reason, "USER");

    stop();
}

TEST_F(KuCoinProcessTest, ThePositionFollowsTheVenuesFills) {
    ASSERT_TRUE(start_trading("kucoin-position"));
    connect_client();
    venue.move_book("XBTUSDTM", {{"60000.1", "5"}}, {{"59999.9", "5"}});
    const auto position = [&](const std::string& payload) {
        const std::string frame = ipn_frame(ipn::adapters::Broadcast_Position::topic, payload);
        return client->wait_for([&](const std::string& each) { return each == frame; }, 30s)
            .has_value();
    };

    // Each order crosses the book and fills at once.
    client->send(limit_order_frame("B2", "XBTUSDTM:linear", OrderSide::buy, 2, 60000.1));
    EXPECT_TRUE(position("2.000000")) << child->output();
    client->send(limit_order_frame("S1", "XBTUSDTM:linear", OrderSide::sell, 1, 59999.9));
    EXPECT_TRUE(position("1.000000")) << child->output();
    ASSERT_EQ(venue.positions().size(), 1u);
    EXPECT_EQ(venue.positions()[0].size, "1");

    stop();
}

// A KuCoin instance run as a robot runs it, on one instrument and then another.
class KuCoinInstrumentSwitchTest : public KuCoinProcessTest {
protected:
    // The round on `instrument_id`: "<prefix>1" buys 1 at `resting`, below the book, is accepted
    // and cancelled; "<prefix>2" buys `quantity` at `crossing`, across the book, and fills; the
    // position then stands at `position`. Each step is told by the order stream alone.
    ::testing::AssertionResult run_round(const std::string& prefix,
                                         const std::string& instrument_id, double resting,
                                         double crossing, double quantity,
                                         const std::string& position) {
        namespace events = ipn::adapters;
        const std::string resting_id = prefix + "1";
        const std::string crossing_id = prefix + "2";
        client->send(limit_order_frame(resting_id, instrument_id, OrderSide::buy, 1, resting));
        if (!heard_order(*client, events::Broadcast_OrderAccepted::topic, resting_id, 30s)) {
            return ::testing::AssertionFailure() << resting_id << " was not accepted";
        }
        client->send(
            ipn_frame(events::CancelOrder::topic, ipn::join_items({resting_id, "", "C" + prefix})));
        if (!heard_order(*client, events::Broadcast_OrderCancelled::topic, resting_id, 30s) ||
            !heard_order_status(*client, resting_id, OrderStatus::cancelled, 30s)) {
            return ::testing::AssertionFailure() << resting_id << " was not reported cancelled";
        }
        client->send(
            limit_order_frame(crossing_id, instrument_id, OrderSide::buy, quantity, crossing));
        if (!heard_order_status(*client, crossing_id, OrderStatus::filled, 30s) ||
            !heard_order_trade(*client, crossing_id, 30s)) {
            return ::testing::AssertionFailure() << crossing_id << " was not reported filled";
        }
        const std::string frame = ipn_frame(events::Broadcast_Position::topic, position);
        if (!client->wait_for([&](const std::string& each) { return each == frame; }, 30s)) {
            return ::testing::AssertionFailure() << "the position did not become " << position;
        }
        return ::testing::AssertionSuccess();
    }

    // True once the instrument is `instrument_id` and the instance is operative again.
    bool switch_instrument(const std::string& instrument_id) {
        const std::size_t from = client->frames().size();
        client->send(ipn_frame(ipn::adapters::Set_Instrument::topic, instrument_id));
        const std::string operative =
            ipn_frame(ipn::adapters::Broadcast_ExchangeOperative::topic, "1");
        return heard_after(
            *client, from, [&](const std::string& frame) { return frame == operative; }, 30s);
    }
};

// After Set_Instrument the order and position streams follow the new instrument, and those of the
// first one stay: an order left live there is still cancelled on its own instrument and hears how
// it ends, and the fill of another is the robot's trade.
TEST_F(KuCoinInstrumentSwitchTest, OrdersAndThePositionFollowTheSelectedInstrument) {
    ASSERT_TRUE(start_trading("kucoin-switch"));
    connect_client();
    venue.move_book("XBTUSDTM", {{"60000.1", "5"}}, {{"59999.9", "5"}});
    venue.move_book("ETHUSDTM", {{"3000.01", "5"}}, {{"2999.99", "5"}});

    ASSERT_TRUE(run_round("X", "XBTUSDTM:linear", 59000, 60000.1, 1, "1.000000"))
        << child->output();
    // Placed, as a robot may, on the selected instrument without naming it.
    client->send(limit_order_frame("K1", "", OrderSide::buy, 1, 59000));
    ASSERT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderAccepted::topic, "K1", 30s))
        << child->output();
    client->send(limit_order_frame("K2", "XBTUSDTM:linear", OrderSide::buy, 1, 58000));
    ASSERT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderAccepted::topic, "K2", 30s))
        << child->output();

    ASSERT_TRUE(switch_instrument("ETHUSDTM:linear")) << child->output();
    EXPECT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PRIVATE_PATH, 6, 30s));
    std::vector<std::pair<std::string, std::string>> followed;
    for (const auto& subscription : venue.subscriptions(KuCoinVenue::PRIVATE_PATH)) {
        followed.emplace_back(subscription.channel, subscription.symbol);
    }
    EXPECT_THAT(followed,
                ::testing::IsSupersetOf({std::pair<std::string, std::string>{"order", "XBTUSDTM"},
                                         {"order", "ETHUSDTM"},
                                         {"position", "ETHUSDTM"}}));
    EXPECT_TRUE(run_round("E", "ETHUSDTM:linear", 2900, 3000.01, 2, "2.000000")) << child->output();

    // A fill of an order left on the old instrument is the robot's fill.
    ASSERT_TRUE(venue.fill_order("K2"));
    EXPECT_TRUE(heard_order_trade(*client, "K2", 30s)) << child->output();
    EXPECT_TRUE(heard_order_status(*client, "K2", OrderStatus::filled, 30s)) << child->output();

    client->send(ipn_frame(ipn::adapters::CancelOrder::topic, ipn::join_items({"K1", "", "CK"})));
    EXPECT_TRUE(heard_order_status(*client, "K1", OrderStatus::cancelled, 30s)) << child->output();

    stop();
}

using KuCoinOverrideTest = VenueOverrideTest<KuCoinProcessTest>;

TEST_P(KuCoinOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    expect_startup_error("kucoin-local");
}

INSTANTIATE_TEST_SUITE_P(
    Members, KuCoinOverrideTest,
    ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                      OverrideCase{"PublicBoolean", R"("EG_websocket_public_api": true)"},
                      OverrideCase{"PrivateObject", R"("EG_websocket_private_api": {})"},
                      OverrideCase{"TradingArray", R"("EG_websocket_trading_api": [])"}),
    override_case_name);

// A KuCoin instance on XBTUSDTM against the local venue.
class KuCoinOrderLifeTest : public KuCoinProcessTest {
protected:
    // The venue's book stands at one level a side and its "obu" channel shows it; true once the
    // client has the book.
    bool show_book(const std::string& ask, const std::string& bid) {
        venue.move_book("XBTUSDTM", {{ask, "5"}}, {{bid, "5"}});
        if (!venue.wait_for_subscriptions(KuCoinVenue::PUBLIC_PATH, 4, 30s)) return false;
        venue.push_book("XBTUSDTM", {{ask, "5"}}, {{bid, "5"}});
        return heard_best_bid(*client, std::stod(bid), 30s);
    }
};

// An order is placed and accepted, moved to the best bid, cancelled; another crosses the book and
// is filled, its fill pushed at once. The order events heard are those the documents' table
// lists for KuCoin.
TEST_F(KuCoinOrderLifeTest, OrderEventsAreThoseTheDocumentsListForKuCoin) {
    const OrderEventTable table = OrderEventTable::of_documents();
    ASSERT_TRUE(start_trading("kucoin-life"));
    connect_client();
    ASSERT_TRUE(show_book("60010", "60000")) << child->output();

    ASSERT_TRUE(run_order_life(*client, "XBTUSDTM:linear", 59990, 60020)) << child->output();
    ASSERT_TRUE(heard_order_trade(*client, "L2", 30s)) << child->output();

    EXPECT_TRUE(agree_with_column(table, "KuCoin", client->frames()));
    stop();
}

}  // namespace
}  // namespace tavro::test
