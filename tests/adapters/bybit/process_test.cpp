#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/bybit_venue.hpp"
#include "support/ipn_test_client.hpp"
#include "support/trusted_authority.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {
namespace {

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";

// A Bybit instance of the product run as its own process against a local venue that the child
// trusts through SSL_CERT_FILE.
class BybitProcessTest : public EntryFixture {
protected:
    BybitProcessTest() {
        write_machine_configuration(MACHINE);
        install_certificate();
    }

    std::string registry(std::uint16_t port, const std::string& members = "") const {
        const BybitCredentials& credentials = venue.credentials();
        std::string text = R"({"port": )" + std::to_string(port) +
                           R"(, "exchange": 3, "api_key": ")" + credentials.api_key +
                           R"(", "api_secret": ")" + credentials.api_secret +
                           R"(", "EG_rest_api": ")" + venue.rest_address() +
                           R"(", "EG_websocket_api": ")" + venue.websocket_api() + "\"";
        if (!members.empty()) text += ", " + members;
        return text + "}";
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    BybitVenue venue{venue_certificate};
};

TEST_F(BybitProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    const auto port = free_port();
    write_instance_registry("bybit-local", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "bybit-local"});

    ASSERT_TRUE(child->wait_for_output("Adapter is OPERATIVE", CHILD_TIME_LIMIT))
        << child->output();
    std::vector<std::string> targets;
    for (const auto& request : venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
        targets.push_back(request.target());
    }
    ASSERT_GE(targets.size(), 4u);
    targets.resize(4);
    EXPECT_EQ(targets,
              (std::vector<std::string>{"/v5/market/instruments-info?category=linear&limit=1000",
                                        "/v5/market/instruments-info?category=inverse&limit=1000",
                                        "/v5/market/instruments-info?category=spot&limit=1000",
                                        "/v5/user/query-api"}));
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::PRIVATE_PATH, 1, 30s));
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::TRADE_PATH, 1, 30s));
    // Without "ticker" the adapter follows ETHUSD:inverse.
    EXPECT_TRUE(
        venue.wait_for_subscription(BybitVenue::public_path("inverse"), "orderbook.1.ETHUSD", 30s));

    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETHUSDT:linear", "ETHUSD:inverse", "ETHUSDT:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

TEST_F(BybitProcessTest, PlacesAndCancelsAnOrderThroughTheLocalVenue) {
    venue.enable_order_stream(true);
    const auto port = free_port();
    write_instance_registry("bybit-orders", registry(port, R"("ticker": "ETHUSDT:linear")"));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "bybit-orders"});
    ASSERT_TRUE(child->wait_for_output("Adapter is OPERATIVE", CHILD_TIME_LIMIT))
        << child->output();
    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));

    Order order;
    order.internal_order_id.value = "P1";
    order.instrument_id = "ETHUSDT:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 1;
    order.price.value = 1500.25;
    client->send(ipn_frame(ipn::adapters::PlaceOrder::topic, order.dump()));
    ASSERT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderAccepted::topic, "P1", 30s))
        << child->output();
    ASSERT_EQ(venue.orders().size(), 1u);
    EXPECT_EQ(venue.orders()[0].order_link_id, "P1");
    EXPECT_EQ(venue.orders()[0].price, "1500.25");

    client->send(ipn_frame(ipn::adapters::CancelOrder::topic, ipn::join_items({"P1", "", "C1"})));
    EXPECT_TRUE(heard_order(*client, ipn::adapters::Broadcast_OrderCancelled::topic, "P1", 30s))
        << child->output();

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

struct OverrideCase {
    std::string name;
    std::string member;
};

void PrintTo(const OverrideCase& value, std::ostream* os) { *os << value.name; }

class BybitOverrideTest : public BybitProcessTest,
                          public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(BybitOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    write_instance_registry("bybit-local", registry(free_port(), GetParam().member));
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "bybit-local"});
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_THAT(unwrapped(outcome.output), ::testing::HasSubstr("type must be string"));
    EXPECT_TRUE(venue.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Members, BybitOverrideTest,
                         ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                                           OverrideCase{"WebsocketBoolean",
                                                        R"("EG_websocket_api": true)"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
