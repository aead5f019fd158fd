// A cancel or a move that the venue carries out without a word while the trading connection stays
// up is concluded once the acknowledgement limit has passed, from the order as the venue's order
// queries show it.
#include <gtest/gtest.h>

#include <string>

#include "ipn/events_adapters.hpp"
#include "reconciliation_fixture.hpp"
#include "support/order_life.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

class KuCoinUnansweredRequest : public KuCoinOrderReconciliation {
protected:
    void SetUp() override {
        KuCoinOrderReconciliation::SetUp();
        place_resting("A1");
        ASSERT_TRUE(hears_order(events::Broadcast_OrderAccepted::topic, "A1"));
        trading_logins = logins(TRADING_PATH);
        harness.venue.withhold_trading_replies(true);
        harness.venue.enable_order_stream(false);
    }

    // Once the venue has carried the request out, it talks as before: what it did is never told.
    void venue_speaks_again() {
        harness.venue.withhold_trading_replies(false);
        harness.venue.enable_order_stream(true);
    }

    std::string venue_price() {
        for (const auto& taken : harness.venue.orders()) {
            if (taken.client_oid == "A1") return taken.price;
        }
        return "";
    }

    std::size_t trading_logins = 0;
};

TEST_F(KuCoinUnansweredRequest, ACancelIsConcludedAtTheLimitFromTheVenuesWord) {
    const std::string request = uid(6100).text;
    client->send(ipn_frame(events::CancelOrder::topic, event_items({"A1", "", request})));
    wait_for_request("uta.cancel");
    ASSERT_TRUE(harness.cycle_until([&] { return harness.venue.orders().front().status == 5; }));
    venue_speaks_again();
    EXPECT_TRUE(concluded_at_the_limit(harness, *client,
                                       events::Broadcast_OrderCancellationRequestAccepted::topic,
                                       event_items({request, "A1", venue_id_at_venue("A1")})));
    EXPECT_EQ(logins(TRADING_PATH), trading_logins);
}

TEST_F(KuCoinUnansweredRequest, AMoveIsConcludedAtTheLimitFromTheVenuesWord) {
    move("A1", 2499, 6101);
    wait_for_request("uta.amend");
    ASSERT_TRUE(harness.cycle_until([&] { return venue_price() == "2499"; }));
    venue_speaks_again();
    EXPECT_TRUE(concluded_at_the_limit(harness, *client,
                                       events::Broadcast_OrderMovingSucceed::topic,
                                       event_items({"A1", "2500.50000000", "2499.00000000"})));
    EXPECT_EQ(logins(TRADING_PATH), trading_logins);
}

}  // namespace
}  // namespace tavro::test
