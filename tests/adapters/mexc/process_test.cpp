#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "mexc_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_event_table.hpp"
#include "support/order_life.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

// A MEXC instance of the product run as its own process against a local venue.
class MexcProcessTest : public VenueProcessFixture<MexcVenue> {
protected:
    MexcProcessTest() : VenueProcessFixture(6, mexc_settings) {}
};

TEST_F(MexcProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "mexc-local"));

    std::vector<std::string> paths;
    for (const auto& request : venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target() << " " << request.refusal_code;
        paths.push_back(request.path);
    }
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[0], "/api/v1/contract/detail/country");
    EXPECT_EQ(paths[1], "/api/v3/apiKeyInfo");
    // Without "ticker" the adapter follows ETH_USDT:linear.
    EXPECT_TRUE(venue.wait_for_subscription("depth", "ETH_USDT", 30s));
    EXPECT_TRUE(venue.wait_for_logins(1, 30s));
    EXPECT_TRUE(child->wait_for_output("Adapter Exchange Account is set to <local-mexc-venue>",
                                       CHILD_TIME_LIMIT))
        << child->output();

    connect_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETH_USDT:linear", "BTC_USD:inverse"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    stop();
}

using MexcOverrideTest = VenueOverrideTest<MexcProcessTest>;

TEST_P(MexcOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    expect_startup_error("mexc-local");
}

INSTANTIATE_TEST_SUITE_P(Members, MexcOverrideTest,
                         ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                                           OverrideCase{"WebsocketBoolean",
                                                        R"("EG_websocket_private_api": true)"}),
                         override_case_name);

// MEXC takes no orders: an order is refused before anything reaches the venue, and the order
// events heard are those the documents' table lists for MEXC.
TEST_F(MexcProcessTest, OrderEventsAreThoseTheDocumentsListForMexc) {
    const OrderEventTable table = OrderEventTable::of_documents();
    ASSERT_TRUE(start_until("Adapter is OPERATIVE", "mexc-life"));
    connect_client();
    const std::string operative = ipn_frame(ipn::adapters::Broadcast_ExchangeOperative::topic, "1");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == operative; }, 30s))
        << child->output();

    client->send(limit_order_frame("L1", "ETH_USDT:linear", OrderSide::buy, 1, 1500));
    ASSERT_TRUE(heard_order_status(*client, "L1", OrderStatus::rejected, 30s)) << child->output();
    const std::string refusal =
        ipn_frame(ipn::adapters::Broadcast_OrderRejected::topic,
                  ipn::join_items({"L1", "1", "Order entry is not supported on this venue"}));
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) { return frame == refusal; }, 30s));

    EXPECT_TRUE(agree_with_column(table, "MEXC", client->frames()));
    stop();
}

}  // namespace
}  // namespace tavro::test
