#include <gtest/gtest.h>

#include <string>

#include "ipn/console_capture.hpp"
#include "kucoin_fixture.hpp"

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
