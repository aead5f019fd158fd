#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/ipn_test_client.hpp"
#include "support/kucoin_venue.hpp"
#include "support/trusted_authority.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {
namespace {

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";

// A KuCoin instance of the product run as its own process against a local venue that the child
// trusts through SSL_CERT_FILE.
class KuCoinProcessTest : public EntryFixture {
protected:
    KuCoinProcessTest() {
        write_machine_configuration(MACHINE);
        install_certificate();
    }

    std::string registry(std::uint16_t port, const std::string& members = "") const {
        const KuCoinCredentials& credentials = venue.credentials();
        std::string text =
            R"({"port": )" + std::to_string(port) + R"(, "exchange": 5, "api_key": ")" +
            credentials.api_key + R"(", "api_secret": ")" + credentials.api_secret +
            R"(", "api_passphrase": ")" + credentials.api_passphrase + R"(", "EG_rest_api": ")" +
            venue.rest_address() + R"(", "EG_websocket_public_api": ")" + venue.public_address() +
            R"(", "EG_websocket_private_api": ")" + venue.private_address() +
            R"(", "EG_websocket_trading_api": ")" + venue.trading_address() + "\"";
        if (!members.empty()) text += ", " + members;
        return text + "}";
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    KuCoinVenue venue{venue_certificate};
};

TEST_F(KuCoinProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    const auto port = free_port();
    write_instance_registry("kucoin-local", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "kucoin-local"});

    ASSERT_TRUE(child->wait_for_output("Adapter is OPERATIVE", CHILD_TIME_LIMIT))
        << child->output();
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

    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"XBTUSDTM:linear", "ETHUSDTM:linear", "XBTUSDM:inverse"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

TEST_F(KuCoinProcessTest, PlacesAndCancelsAnOrderThroughTheLocalVenue) {
    const auto port = free_port();
    write_instance_registry("kucoin-orders", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "kucoin-orders"});
    ASSERT_TRUE(child->wait_for_output("Adapter is OPERATIVE", CHILD_TIME_LIMIT))
        << child->output();
    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));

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

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

struct OverrideCase {
    std::string name;
    std::string member;
};

void PrintTo(const OverrideCase& value, std::ostream* os) { *os << value.name; }

class KuCoinOverrideTest : public KuCoinProcessTest,
                           public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(KuCoinOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    write_instance_registry("kucoin-local", registry(free_port(), GetParam().member));
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "kucoin-local"});
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_THAT(unwrapped(outcome.output), ::testing::HasSubstr("type must be string"));
    EXPECT_TRUE(venue.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Members, KuCoinOverrideTest,
    ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                      OverrideCase{"PublicBoolean", R"("EG_websocket_public_api": true)"},
                      OverrideCase{"PrivateObject", R"("EG_websocket_private_api": {})"},
                      OverrideCase{"TradingArray", R"("EG_websocket_trading_api": [])"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
