#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "entry_fixture.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"

namespace tavro::test {
namespace {

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";

// An OKX instance of the product run as its own process against a local venue that the child
// trusts through SSL_CERT_FILE.
class OkxProcessTest : public EntryFixture {
protected:
    OkxProcessTest() {
        write_machine_configuration(MACHINE);
        install_certificate();
    }

    std::string registry(std::uint16_t port, const std::string& members = "") const {
        const OkxCredentials& credentials = venue.credentials();
        std::string text =
            R"({"port": )" + std::to_string(port) + R"(, "exchange": 1, "api_key": ")" +
            credentials.api_key + R"(", "api_secret": ")" + credentials.api_secret +
            R"(", "api_passphrase": ")" + credentials.api_passphrase + R"(", "EG_rest_api": ")" +
            venue.rest_address() + R"(", "EG_websocket_public_api": ")" + venue.public_address() +
            R"(", "EG_websocket_private_api": ")" + venue.private_address() + "\"";
        if (!members.empty()) text += ", " + members;
        return text + "}";
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    OkxVenue venue{venue_certificate};
};

TEST_F(OkxProcessTest, StartsAgainstTheLocalVenueAndAnnouncesItself) {
    script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
    const auto port = free_port();
    write_instance_registry("okx-local", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "okx-local"});

    ASSERT_TRUE(child->wait_for_output("Server time shift: ", CHILD_TIME_LIMIT)) << child->output();
    std::vector<std::string> targets;
    for (const auto& request : venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
        targets.push_back(request.target());
    }
    ASSERT_GE(targets.size(), 5u);
    targets.resize(5);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v5/public/instruments?instType=FUTURES",
                                                 "/api/v5/public/instruments?instType=SWAP",
                                                 "/api/v5/public/instruments?instType=SPOT",
                                                 "/api/v5/account/config", "/api/v5/public/time"}));
    EXPECT_THAT(unwrapped(child->output()),
                ::testing::ContainsRegex("Server time shift: -?[0-9]+ ms"));

    // The IPN endpoint listens before the worker starts.
    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETH-USD-SWAP:inverse", "BTC-USDT-SWAP:linear",
                                 "BTC-USD-241227:inverse", "ETH-USDT:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }
    const std::vector<std::string> announcement{
        ipn_frame(ipn::adapters::Broadcast_SymbolApiKey::topic, "test&#215;-key"),
        ipn_frame(ipn::adapters::Broadcast_SymbolApiSecret::topic, "test&#215;cret"),
        ipn_frame(ipn::adapters::Broadcast_SymbolApiPassphrase::topic, "test&#215;rase"),
        ipn_frame(ipn::adapters::Broadcast_EG_RestApiAddress::topic, venue.rest_address()),
        ipn_frame(ipn::adapters::Broadcast_EG_WSApiPublicAddress::topic, venue.public_address()),
        ipn_frame(ipn::adapters::Broadcast_EG_WSApiPrivateAddress::topic, venue.private_address())};
    for (const auto& frame : announcement) {
        EXPECT_TRUE(client->wait_for([&](const std::string& each) { return each == frame; }, 30s))
            << frame;
    }
    EXPECT_TRUE(venue.wait_for_logins(1, 30s));

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output();
}

struct OverrideCase {
    std::string name;
    std::string member;
};

void PrintTo(const OverrideCase& value, std::ostream* os) { *os << value.name; }

class OkxOverrideTest : public OkxProcessTest,
                        public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(OkxOverrideTest, AnAddressThatIsNoTextIsAStartupError) {
    write_instance_registry("okx-local", registry(free_port(), GetParam().member));
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "okx-local"});
    EXPECT_NE(outcome.exit_code, 0);
    EXPECT_THAT(unwrapped(outcome.output), ::testing::HasSubstr("type must be string"));
    EXPECT_TRUE(venue.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Members, OkxOverrideTest,
    ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                      OverrideCase{"PublicBoolean", R"("EG_websocket_public_api": true)"},
                      OverrideCase{"PrivateObject", R"("EG_websocket_private_api": {})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
