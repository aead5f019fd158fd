/*
 * Runs the adapter as a separate process against a local venue and checks it from both sides: the
 * requests, logins, subscriptions and orders the venue saw, and the messages an IPN client heard.
 * The tests share one order of steps: set up the venue, start the process until it reports being
 * operative, connect the client, then exchange messages and stop. Waits carry a time limit because
 * the two processes run independently. The later fixture adds an order stream and a book on top of
 * the basic one, so that a whole order life can be compared with the documented events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bybit_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/order_event_table.hpp"
#include "support/order_life.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

// A Bybit instance of the product run as its own process against a local venue.
class BybitProcessTest : public VenueProcessFixture<BybitVenue> {
protected:
    BybitProcessTest() : VenueProcessFixture(3, bybit_settings) {}
};

TEST_F(BybitProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "bybit-local"));

    std::vector<std::string> targets;
    for (const auto& request : venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
        targets.push_back(request.target());
    }
    // Asserted before the resize, which would otherwise pad a short list with empty strings.
    // Cutting to four fixes the order of the opening requests and leaves later ones free to vary.
    ASSERT_GE(targets.size(), 4u);
    targets.resize(4);
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/v5/market/instruments-info?category=linear&limit=1000",
                                        "/v5/market/instruments-info?category=inverse&limit=1000",
                                        "/v5/market/instruments-info?category=spot&limit=1000",
                                        "/v5/user/query-api"}));
    // The private and trade sockets log in separately, so one login on each path is awaited.
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::PRIVATE_PATH, 1, 30s));
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::TRADE_PATH, 1, 30s));
    // Without "ticker" the adapter follows ETHUSD:inverse.
    EXPECT_TRUE(
        venue.wait_for_subscription(BybitVenue::public_path("inverse"), "orderbook.1.ETHUSD", 30s));

    // The client joins only once the adapter is operative, so the list has to reach a connection
    // opened after start-up. The three ids show that symbols from all three categories are in it,
    // with ETHUSDT kept apart as linear and spot.
    connect_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETHUSDT:linear", "ETHUSD:inverse", "ETHUSDT:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    stop();
}

TEST_F(BybitProcessTest, PlacesAndCancelsAnOrderThroughTheLocalVenue) {
    // Switched on before the process starts, so no order can be placed while the stream is still
    // off.
    venue.enable_order_stream(true);
    ASSERT_TRUE(
        start_until("Adapter is OPERATIVE", "bybit-orders", R"("ticker": "ETHUSDT:linear")"));
    connect_client();

    Order order;
    // This id ties the steps together: the venue must receive it as order_link_id, and the
    // client's accepted and cancelled events are matched by it.
    order.internal_order_id.value = "P1";
    order.instrument_id = "ETHUSDT:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 1;
    order.price.value = 1500.25;
    client->send(ipn_frame(ipn::adapters::PlaceOrder::topic, order.dump()));
    ASSERT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderAccepted::topic, "P1", 30s))
        << child->output();
    // The accepted event has been heard by now, so the venue already holds the order. The count is
    // asserted because the next lines index the first entry.
    ASSERT_EQ(venue.orders().size(), 1u);
    EXPECT_EQ(venue.orders()[0].order_link_id, "P1");
    // Compared as text, so the double 1500.25 must reach the venue without added digits or an
    // exponent.
    EXPECT_EQ(venue.orders()[0].price, "1500.25");

    // Sent only after acceptance was heard, so the cancel refers to an order the venue knows.
    client->send(ipn_frame(ipn::adapters::CancelOrder::topic, ipn::join_items({"P1", "", "C1"})));
    EXPECT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderCancelled::topic, "P1", 30s))
        << child->output();

    stop();
}

using BybitOverrideTest = VenueOverrideTest<BybitProcessTest>;

// Both overrides are valid JSON of the wrong type, a number and a boolean, so the failure has to
// come from the check on the member and not from parsing the settings.
TEST_P(BybitOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    expect_startup_error("bybit-local");
}

INSTANTIATE_TEST_SUITE_P(Members, BybitOverrideTest,
                         ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                                           OverrideCase{"WebsocketBoolean",
                                                        R"("EG_websocket_api": true)"}),
                         override_case_name);

// A Bybit instance on ETHUSDT:linear against the local venue, which pushes its orders' records.
class BybitOrderLifeTest : public BybitProcessTest {
protected:
    // The base constructor has already built the venue when this body runs, and the process is
    // started later by the test, so the stream is on from the start.
    BybitOrderLifeTest() { venue.enable_order_stream(true); }

    // The venue's book stands at one level a side and its "orderbook.1." topic shows it; true
    // once the client has the book.
    bool show_book(const std::string& ask, const std::string& bid) {
        // Needs a running adapter and a connected client. The venue's own book and the pushed
        // frame get the same levels, so orders are matched against the prices the client sees. The
        // push waits for the subscription, as the frame is meant for that topic's subscriber.
        venue.move_book("linear", "ETHUSDT", {{ask, "5"}}, {{bid, "5"}});
        if (!venue.wait_for_subscription(BybitVenue::public_path("linear"), "orderbook.1.ETHUSDT",
                                         30s)) {
            return false;
        }
        BybitBookFrame frame;
        frame.asks = {{ask, "5"}};
        frame.bids = {{bid, "5"}};
        venue.push_orderbook(frame);
        // The client's view is the last link of the chain, so hearing the bid shows that the frame
        // passed through the adapter. The text is turned into a number for this, "2000" becoming
        // 2000.
        return heard_best_bid(*client, std::stod(bid), 30s);
    }
};

// An order is placed and accepted, moved to the best bid, cancelled; another crosses the book and
// is filled. The order events heard are those the documents' table lists for Bybit.
TEST_F(BybitOrderLifeTest, OrderEventsAreThoseTheDocumentsListForBybit) {
    const OrderEventTable table = OrderEventTable::of_documents();
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "bybit-life", R"("ticker": "ETHUSDT:linear")"));
    connect_client();
    ASSERT_TRUE(show_book("2001", "2000")) << child->output();

    // With the book at 2000 bid and 2001 ask, 1990 lies below both and can rest, while 2002 lies
    // above the ask and crosses it.
    ASSERT_TRUE(run_order_life(*client, "ETHUSDT:linear", 1990, 2002)) << child->output();

    EXPECT_TRUE(agree_with_column(table, "Bybit", client->frames()));
    stop();
}

}  // namespace
}  // namespace tavro::test
