#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/rise_frames.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

class KuCoinDroppedConnectionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(KuCoinDroppedConnectionTest, ClearsConnectedAtOnceAndReopensAtOnce) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ConsoleCapture console;
    const std::size_t leverage_polls = harness.requests_of_path(KuCoinVenue::LEVERAGE);
    harness.venue.drop_connections(GetParam());
    // The close hook clears `connected`, and with it `operative`, before any cycle runs (this
    // thread runs the cycles). The hook's thread prints the two lines one after the other.
    ASSERT_TRUE(console.wait_for("Adapter is DISCONNECTED")) << console.text();
    EXPECT_TRUE(console.wait_for("Adapter is INOPERATIVE")) << console.text();
    // A connection that had succeeded is opened again without a pause.
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    EXPECT_TRUE(harness.venue.wait_for_connections(GetParam(), 2));
    // Coming back up polls the leverage (with the position and the orders) again.
    EXPECT_TRUE(harness.cycle_until(
        [&] { return harness.requests_of_path(KuCoinVenue::LEVERAGE) > leverage_polls; }));
}

INSTANTIATE_TEST_SUITE_P(Connections, KuCoinDroppedConnectionTest,
                         ::testing::Values(PUBLIC_PATH, PRIVATE_PATH, TRADING_PATH),
                         [](const auto& info) {
                             const std::string& path = info.param;
                             return path == TRADING_PATH ? std::string("trading") : path.substr(1);
                         });

// A robot sizes its first order at the rise: the sizes, which the drop returned to unset, come
// before the flag, and before the snapshot of the connections coming up.
TEST(KuCoinRiseTest, TheInstrumentsSizesComeBeforeTheRiseAfterALogin) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    const auto client = harness.snapshot_client();
    ASSERT_TRUE(harness.drop_and_rise(PRIVATE_PATH));
    EXPECT_EQ(unset_at_rise(*client, {ipn::adapters::Broadcast_CS::topic,
                                      ipn::adapters::Broadcast_TickSize::topic,
                                      ipn::adapters::Broadcast_LotSize::topic}),
              std::vector<std::string>{});
}

TEST(KuCoinShutdownTest, ClosesTheThreeConnectionsThenStops) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    harness.adapter->state = State::shutdown;
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::stopped; }));
    for (const std::string& path : {PUBLIC_PATH, PRIVATE_PATH, TRADING_PATH}) {
        EXPECT_TRUE(harness.venue.wait_for_disconnections(path, 1)) << path;
    }
    EXPECT_FALSE(harness.adapter->connected.get());
}

}  // namespace
}  // namespace tavro::test
