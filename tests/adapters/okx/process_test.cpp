#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

// An OKX instance of the product run as its own process against a local venue.
class OkxProcessTest : public VenueProcessFixture<OkxVenue> {
protected:
    OkxProcessTest() : VenueProcessFixture(1, okx_settings) {}
};

TEST_F(OkxProcessTest, StartsAgainstTheLocalVenueAndAnnouncesItself) {
    script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
    ASSERT_TRUE(start_until("Server time shift: ", "okx-local"));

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
    connect_client();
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

    stop();
}

using OkxOverrideTest = VenueOverrideTest<OkxProcessTest>;

TEST_P(OkxOverrideTest, AnAddressThatIsNoTextIsAStartupError) { expect_startup_error("okx-local"); }

INSTANTIATE_TEST_SUITE_P(
    Members, OkxOverrideTest,
    ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                      OverrideCase{"PublicBoolean", R"("EG_websocket_public_api": true)"},
                      OverrideCase{"PrivateObject", R"("EG_websocket_private_api": {})"}),
    override_case_name);

}  // namespace
}  // namespace tavro::test
