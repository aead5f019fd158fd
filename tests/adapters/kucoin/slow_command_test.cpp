// The robot's orders apart from the leverage command, which asks the venue over REST: while the
// venue holds its answer, a cancellation still reaches the venue.
#include <gtest/gtest.h>

#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

TEST(KuCoinSlowCommand, ACancellationReachesTheVenueWhileTheLeveragesAnswerIsHeld) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    const auto client = harness.ready_client();
    harness.venue.push_reply(KuCoinVenue::MODIFY_LEVERAGE, RestReply::hanging());
    client->send(ipn_frame(events::Set_Leverage::topic, "5"));
    ASSERT_TRUE(harness.venue.wait_for_request(KuCoinVenue::MODIFY_LEVERAGE));

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"K1", "", "7"})));
    EXPECT_TRUE(harness.venue.wait_for_frame(TRADING_PATH, [](const std::string& frame) {
        return frame.find(R"("op":"uta.cancel")") != std::string::npos &&
               frame.find(R"("clientOid":"K1")") != std::string::npos;
    }));
    EXPECT_FALSE(harness.adapter->command_thread.idle()) << "the leverage's answer is still held";
    harness.venue.release_hanging_requests();
    EXPECT_TRUE(settle_venue_commands(*harness.adapter));
}

}  // namespace
}  // namespace tavro::test
