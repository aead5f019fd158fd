// The order road against the local KuCoin venue: the exact requests the trading connection
// receives, and what an IPN client hears of the venue's replies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/kucoin/trading_replies.hpp"
#include "ipn/console_capture.hpp"
#include "order_fixture.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using AssetAmount = adapters::Server::AssetAmount;
using adapters::KuCoinServer;

// This text is taken from the server, while the one below is spelled out, so a change in the
// wording of that one shows up as a failing test.
const std::string NOT_READY = KuCoinServer::TRADING_NOT_READY;
const std::string NO_INSTRUMENT = "Instrument is not selected on adapter at the moment";

// Adds two helpers to the order fixture: one waits for the venue's id of an order, the other runs
// a placement, a move and a cancellation against an adapter that must refuse them all.
class KuCoinOrderRoad : public KuCoinOrderTest {
protected:
    // The venue's id of the order `id` once the reply or the stream has told it.
    std::string venue_id_of(const std::string& id) {
        std::string venue_id;
        // The order may be unknown or still without an id in early cycles, so both cases read as
        // empty and the cycling goes on. If the wait runs out, an empty string is returned and no
        // failure is raised here; the caller's comparison with the id has to catch it.
        harness.cycle_until([&] {
            const auto placed = order(id);
            venue_id = placed ? placed->external_order_id.value : "";
            return !venue_id.empty();
        });
        return venue_id;
    }

    // Every order request refused at once with `reason` while the state the test set holds;
    // nothing is written to the trading connection.
    void expect_refused_at_once(const std::string& reason) {
        // The three requests report a refusal in three ways: placing returns false and fills the
        // error, moving throws, and cancelling broadcasts a rejection. The caller must have put
        // the adapter into the refusing state and have sent no order request before, since the
        // last check wants the venue's lists empty.
        std::string error;
        EXPECT_FALSE(harness.adapter->place_order_proc(
            OrderType::limit, InternalOrderID("R1"), OrderSide::buy,
            adapters::Server::ContractQuantity(1), AssetAmount(2500), false, error));
        EXPECT_EQ(error, reason);
        // The order is put straight into the adapter, as placing it is refused in this state. The
        // move and the cancellation need an existing order, so that the refusal is for the given
        // reason and not for an unknown order.
        add_order(*harness.adapter, "R2", OrderProcessingState::active, "22", "", harness.now());
        try {
            harness.adapter->move_order_proc("R2", AssetAmount(2499), uid(4000).text);
            // ADD_FAILURE records the failure and carries on, where FAIL would leave the function
            // and skip the cancellation check.
            ADD_FAILURE() << "the move was not refused";
        } catch (const tavro::exception& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
        // The comparison with a one-element list proves both the content of the rejection and that
        // it is sent exactly once.
        EXPECT_EQ(
            broadcasts(
                events::Broadcast_OrderCancellationRequestRejected::topic,
                [&] { harness.adapter->request_cancellation(InternalOrderID("R2"), uid(4001)); }),
            std::vector<std::string>{event_items({uid(4001).text, reason})});
        for (const char* op : {"uta.order", "uta.amend", "uta.cancel"}) {
            EXPECT_TRUE(harness.venue.trading_requests(op).empty()) << op;
        }
    }
};

// The change is applied to the fixture's default order before it is placed. The args are the start
// of the expected JSON, in alphabetical order of the keys and ending in a comma, because the test
// adds the symbol and the trade type that both cases share.
struct PlaceCase {
    std::string name;
    std::function<void(Order&)> change;
    std::string args;
};

TEST_F(KuCoinOrderRoad, PlaceOrderIsTheExactRequestAndItsReplyAcceptsIt) {
    // The order stream is silent: the reply alone accepts the orders.
    harness.venue.enable_order_stream(false);
    // The first case keeps the default side and price, BUY at 2500.5. The second is a market
    // order, and its request has no "price" member at all, neither empty nor zero.
    const std::vector<PlaceCase> cases{
        {"A1",
         [](Order& order) {
             order.type = OrderType::post_only;
             order.quantity.value = 3;
         },
         R"("clientOid":"A1","orderType":"LIMIT","postOnly":true,"price":"2500.5",)"
         R"("reduceOnly":false,"side":"BUY","size":"3","sizeUnit":"UNIT",)"},
        {"A2",
         [](Order& order) {
             order.type = OrderType::market;
             order.side = OrderSide::sell;
             order.quantity.value = 4;
             order.reduce_only = true;
         },
         R"("clientOid":"A2","orderType":"MARKET","postOnly":false,"reduceOnly":true,)"
         R"("side":"SELL","size":"4","sizeUnit":"UNIT",)"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const PlaceCase& item = cases[i];
        SCOPED_TRACE(item.name);
        place(item.name, item.change);
        // The index selects the request, 0 for A1 and 1 for A2, as the venue keeps the earlier
        // ones. The whole text is compared, so an extra member or another order of keys fails. The
        // request id is the order's own internal id, which is how the reply finds its order.
        EXPECT_EQ(wait_for_request("uta.order", i),
                  R"({"args":{)" + item.args +
                      R"("symbol":"XBTUSDTM","tradeType":"FUTURES"},)"
                      R"("id":")" +
                      item.name + R"(","op":"uta.order"})");
        // With the stream silent this id can come only from the reply. It is needed first because
        // the acceptance broadcast below contains it.
        const std::string venue_id = venue_id_of(item.name);
        EXPECT_EQ(harness.venue.orders().at(i).order_id, venue_id);
        EXPECT_TRUE(
            hears(events::Broadcast_OrderAccepted::topic, event_items({item.name, venue_id})));
    }
}

TEST_F(KuCoinOrderRoad, RefusedPlacementRejectsWithTheVenuesText) {
    const std::string text = "Too many requests in a short period of time, please retry later.";
    // The refusal must be in place before the order goes out, or the venue would accept it.
    harness.venue.refuse_trading_requests("uta.order", KuCoinVenue::RATE_LIMITED, text);
    place("A1");
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic, event_items({"A1", "1", text})));
    // The rejected order stays in the adapter with its final status, so it can still be looked up.
    EXPECT_EQ(order("A1")->status, OrderStatus::rejected);
}

// A robot's mistake: a second PlaceOrder names the internal id of a live order. It is refused at
// the door and nothing of it reaches the venue, which would refuse the duplicated client id; the
// first order goes on, and its fill reaches the robot.
TEST_F(KuCoinOrderRoad, ARepeatedInternalIdIsRefusedAndTheOrderHoldingItGoesOn) {
    place("D1");
    // The second placement must meet an order that is already live and announced; otherwise it
    // would test a clash between two pending ones.
    const std::string venue_id = venue_id_of("D1");
    ASSERT_TRUE(hears(events::Broadcast_OrderAccepted::topic, event_items({"D1", venue_id})));
    // Side and price differ from the first order's, so if the repeated request overwrote the order
    // it would show: the last check still expects 2500.5 and not 2600.
    place("D1", [](Order& order) {
        order.side = OrderSide::sell;
        order.price.value = 2600;
    });
    EXPECT_TRUE(
        hears(events::Broadcast_OrderRejected::topic,
              event_items({"D1", "1", "Internal order id <D1> is in use by another order"})));
    // A few more cycles give a wrongly queued request the chance to go out before the requests are
    // counted.
    harness.cycle(3);
    EXPECT_EQ(harness.venue.trading_requests("uta.order").size(), 1u);
    EXPECT_EQ(order("D1")->status, OrderStatus::live);

    ASSERT_TRUE(harness.venue.fill_order("D1"));
    // The inner wait is only 1ms because the adapter has to be cycled between the looks at the
    // client; a long wait inside the condition would hold up the very work it waits for.
    EXPECT_TRUE(harness.cycle_until(
        [&] { return heard_order_status(*client, "D1", OrderStatus::filled, 1ms); }));
    EXPECT_TRUE(heard_order_trade(*client, "D1", WAIT));
    EXPECT_EQ(order("D1")->price.value, 2500.5);
}

TEST_F(KuCoinOrderRoad, UnsupportedTypesAndOtherInstrumentsAreRefusedWithNothingSent) {
    place("A1", [](Order& order) { order.type = OrderType::ioc; });
    place("A2", [](Order& order) { order.type = OrderType::fok; });
    place("A3", [](Order& order) { order.instrument_id = "ETHUSDTM:linear"; });
    for (const char* id : {"A1", "A2"}) {
        EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                          event_items({id, "1", KuCoinServer::UNSUPPORTED_ORDER_TYPE})));
    }
    EXPECT_TRUE(hears(events::Broadcast_OrderRejected::topic,
                      event_items({"A3", "1",
                                   "Order is for instrument <ETHUSDTM:linear> while the current "
                                   "instrument is <XBTUSDTM:linear>"})));
    // A valid order is sent last as a marker. Once it has arrived, a request for A1, A2 or A3 sent
    // earlier would have arrived too, so a count of one proves that none was sent without waiting
    // for a timeout.
    place("A4");
    wait_for_request("uta.order");
    const auto sent = harness.venue.trading_requests("uta.order");
    // An assertion, because the next line reads the first element.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0])["id"], "A4");
}

TEST_F(KuCoinOrderRoad, TradingConnectionNotWelcomedRefusesEveryRequestAtOnce) {
    // The login mode has to change before the connection is dropped. The other way round, the
    // adapter could reconnect and be welcomed before the venue starts to ignore logins.
    harness.venue.set_login_mode(KuCoinVenue::LoginMode::ignore, TRADING_PATH);
    harness.venue.drop_connections(TRADING_PATH);
    // The adapter notices the drop only while it is cycled. Until then it still counts as ready
    // and would send the requests instead of refusing them.
    ASSERT_TRUE(harness.cycle_until([&] { return !harness.adapter->trading_ready; }));
    expect_refused_at_once(NOT_READY);
}

TEST_F(KuCoinOrderRoad, NoInstrumentRefusesEveryRequestAtOnce) {
    // The trading connection is left alone, so the missing instrument is the reason the requests
    // must name.
    harness.adapter->instrument.store(nullptr);
    expect_refused_at_once(NO_INSTRUMENT);
}

TEST_F(KuCoinOrderRoad, AmendIsConfirmedByTheStreamAndAFailureEndsTheMove) {
    place("A1");
    const std::string venue_id = venue_id_of("A1");
    const auto taken = move("A1", 2499, 4000000000000ULL);
    // An amendment goes out under the uid of the move, not under the order's id, so that its reply
    // finds this attempt and not merely the order.
    EXPECT_EQ(wait_for_request("uta.amend"),
              R"({"args":{"clientOid":"A1","newPrice":"2499","symbol":"XBTUSDTM"},"id":")" +
                  taken->uid.text + R"(","op":"uta.amend"})");
    // The venue's record of the new price confirms the move.
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingSucceed::topic, event_items({"A1"})));
    // A concluded move is no longer pending. The late reply further down relies on this.
    EXPECT_FALSE(harness.adapter->get_moving_request(taken->uid));
    EXPECT_EQ(order("A1")->price.value, 2499);

    const std::string text = "The order does not exist.";
    // Set only after the first move has succeeded, so that just the second one is refused.
    harness.venue.refuse_trading_requests("uta.amend", KuCoinVenue::PARAMETER_ERROR, text);
    const auto refused = move("A1", 2498, 4000000000001ULL);
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingFailed::topic, text));
    EXPECT_FALSE(harness.adapter->get_moving_request(refused->uid));

    // A refusal of the move the stream concluded is not sent: the move has had its one answer.
    adapters::kucoin::TradingReply late;
    // The reply is built by hand and handed straight to the adapter, as the venue would not refuse
    // a move it has already carried out. It carries the uid of the first move, which is no longer
    // pending.
    late.request = adapters::kucoin::TradingRequest::amend;
    late.id = taken->uid.text;
    late.message = text;
    // The capture has to start before the reply is handled, since the dropped answer leaves its
    // trace only on the console.
    ConsoleCapture console;
    EXPECT_TRUE(broadcasts(events::Broadcast_OrderMovingFailed::topic, [&] {
                    harness.adapter->answer_trading_reply(late);
                }).empty());
    EXPECT_TRUE(console.contains("Moving attempt <" + taken->uid.text +
                                 "> is not pending: its answer <refused: " + text +
                                 "> is not sent"))
        << console.text();
}

// A CancelOrder right after its PlaceOrder: Q1 is still queued and is never sent; S1 has gone out
// and the venue has not got to it yet, so its cancellation waits for the venue's reply and then
// follows it. Each request is answered once, accepted, and no order stays live at the venue.
TEST_F(KuCoinOrderRoad, ACancellationNeverReachesTheVenueBeforeItsOrder) {
    // The venue receives frames that match but does not act on them, so the request for S1 can be
    // seen while no order exists yet.
    harness.venue.hold_frames([](const VenueFrame& frame) {
        return frame.text.find(R"("op":"uta.order")") != std::string::npos;
    });
    place("S1");
    // Only once S1 has demonstrably gone out is Q1 placed; this fixes which of the two is in
    // flight and which is queued.
    wait_for_request("uta.order");
    place("Q1");
    // The count of cancellations and the venue's id are passed as functions because both change
    // while the helper runs. The venue has no order while the frame is held, so reading the first
    // one now would throw.
    EXPECT_TRUE(cancelled_right_after_placing(
        harness, harness.venue, *harness.adapter, *client,
        [&] { return harness.venue.trading_requests("uta.cancel").size(); },
        [&] { return harness.venue.orders().at(0).order_id; }));
    EXPECT_EQ(harness.venue.trading_requests("uta.order").size(), 1u);
    ASSERT_EQ(harness.venue.orders().size(), 1u);
    // Status 5 is the code that the record parser maps to cancelled.
    EXPECT_EQ(harness.venue.orders()[0].status, 5);
}

TEST_F(KuCoinOrderRoad, CancelsByEitherIdAreAnsweredAcceptedOrRefused) {
    place("A1");
    place("A2");
    // Both venue ids must be known before the first cancellation: the second order is cancelled by
    // its id, and each acceptance is expected to name one.
    const std::string first = venue_id_of("A1");
    const std::string second = venue_id_of("A2");
    EXPECT_EQ(broadcasts(
                  events::Broadcast_OrderCancellationRequestSent::topic,
                  [&] { harness.adapter->request_cancellation(InternalOrderID("A1"), uid(1000)); }),
              std::vector<std::string>{uid(1000).text});
    EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestAccepted::topic,
                      event_items({uid(1000).text, "A1", first})));
    // The cancellation names only the venue's id, yet the acceptance carries A2 as well, so the
    // adapter has to find the order by that id.
    harness.adapter->request_cancellation(ExternalOrderID(second), uid(1001));
    EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestAccepted::topic,
                      event_items({uid(1001).text, "A2", second})));
    // The order is named by "clientOid" or "orderId", whichever the caller used, and never by
    // both. The comparison covers the whole list, so it has to come before the third cancellation.
    EXPECT_EQ(harness.venue.trading_requests("uta.cancel"),
              (std::vector<std::string>{
                  R"({"args":{"clientOid":"A1","symbol":"XBTUSDTM","tradeType":"FUTURES"},"id":")" +
                      uid(1000).text + R"(","op":"uta.cancel"})",
                  R"({"args":{"orderId":")" + second +
                      R"(","symbol":"XBTUSDTM","tradeType":"FUTURES"},"id":")" + uid(1001).text +
                      R"(","op":"uta.cancel"})"}));

    const std::string text = "The order cannot be canceled.";
    harness.venue.refuse_trading_requests("uta.cancel", KuCoinVenue::PARAMETER_ERROR, text);
    // No order placed here has this id. The rejection carries the text set at the venue, which
    // shows that the adapter passes an id it does not know on to the venue instead of refusing it
    // itself.
    harness.adapter->request_cancellation(ExternalOrderID("99"), uid(1002));
    EXPECT_TRUE(hears(events::Broadcast_OrderCancellationRequestRejected::topic,
                      event_items({uid(1002).text, text})));
}

const std::string PEPE_LINEAR = "PEPEUSDTM:linear";

// The venue lists a contract whose tick is 1e-10, and the adapter trades it.
class KuCoinFineTickRoad : public KuCoinOrderTest {
protected:
    // The base class gets the ticker setting first, and the contract is added in the body, once
    // the harness exists. The current list is read, extended and handed back, so the contracts
    // already in it stay listed.
    KuCoinFineTickRoad() : KuCoinOrderTest(R"("ticker": ")" + PEPE_LINEAR + R"(")") {
        auto listed = harness.venue.instruments();
        listed.push_back({"PEPEUSDTM", "0.0000000001", "1", false, "USDT", "50", "1000"});
        harness.venue.set_instruments(listed);
    }
};

TEST_F(KuCoinFineTickRoad, PricesOnTheTickReachTheVenueWhole) {
    // The price is exactly 123456 ticks of 1e-10 and needs all ten decimals. Fewer decimals would
    // cut it, and the default stream format would write it as 1.23456e-05; the request must have
    // the plain digits.
    place_order_priced(*harness.adapter, "A1", PEPE_LINEAR, "0.0000123456");
    EXPECT_EQ(wait_for_request("uta.order"),
              R"({"args":{"clientOid":"A1","orderType":"LIMIT","postOnly":false,)"
              R"("price":"0.0000123456","reduceOnly":false,"side":"BUY","size":"2",)"
              R"("sizeUnit":"UNIT","symbol":"PEPEUSDTM","tradeType":"FUTURES"},"id":"A1",)"
              R"("op":"uta.order"})");
    // The second order is put straight into the adapter as active, so the move does not depend on
    // a placement and its reply.
    add_order(*harness.adapter, "A2", OrderProcessingState::active, "22", PEPE_LINEAR,
              harness.now());
    // One tick higher, 123457 ticks, and given as a double: the amendment has to turn it back into
    // the exact decimal text, with no binary rounding digits and no exponent.
    const auto taken = move("A2", 0.0000123457, 4000000000000ULL);
    EXPECT_EQ(wait_for_request("uta.amend"),
              R"({"args":{"clientOid":"A2","newPrice":"0.0000123457","symbol":"PEPEUSDTM"},)"
              R"("id":")" +
                  taken->uid.text + R"(","op":"uta.amend"})");
}

}  // namespace
}  // namespace tavro::test
