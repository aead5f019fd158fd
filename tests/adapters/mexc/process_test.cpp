#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/ipn_test_client.hpp"
#include "support/mexc_venue.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::test {
namespace {

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";

// A MEXC instance of the product run as its own process against a local venue that the child
// trusts through SSL_CERT_FILE.
class MexcProcessTest : public EntryFixture {
protected:
    MexcProcessTest() {
        write_machine_configuration(MACHINE);
        install_certificate();
    }

    std::string registry(std::uint16_t port, const std::string& members = "") const {
        const MexcCredentials& credentials = venue.credentials();
        std::string text = R"({"port": )" + std::to_string(port) +
                           R"(, "exchange": 6, "api_key": ")" + credentials.api_key +
                           R"(", "api_secret": ")" + credentials.api_secret +
                           R"(", "EG_rest_api": ")" + venue.rest_host() +
                           R"(", "EG_websocket_private_api": ")" + venue.websocket_host() + "\"";
        if (!members.empty()) text += ", " + members;
        return text + "}";
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    MexcVenue venue{venue_certificate};
};

TEST_F(MexcProcessTest, StartsAgainstTheLocalVenueAndTurnsOperative) {
    const auto port = free_port();
    write_instance_registry("mexc-local", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "mexc-local"});

    ASSERT_TRUE(child->wait_for_output("Adapter is OPERATIVE", CHILD_TIME_LIMIT))
        << child->output();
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

    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETH_USDT:linear", "BTC_USD:inverse"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

struct OverrideCase {
    std::string name;
    std::string member;
};

void PrintTo(const OverrideCase& value, std::ostream* os) { *os << value.name; }

class MexcOverrideTest : public MexcProcessTest,
                         public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(MexcOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    write_instance_registry("mexc-local", registry(free_port(), GetParam().member));
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "mexc-local"});
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_THAT(unwrapped(outcome.output), ::testing::HasSubstr("type must be string"));
    EXPECT_TRUE(venue.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Members, MexcOverrideTest,
                         ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                                           OverrideCase{"WebsocketBoolean",
                                                        R"("EG_websocket_private_api": true)"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
