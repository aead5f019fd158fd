// The reads made when the private connection comes back, their answers made when asked and sent
// late: a value the venue pushed after the question keeps its place.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test::kucoin_late_poll_answers {
namespace {

using adapters::KuCoinServer;

const KuCoinPosition LONG_2{"XBTUSDTM", "2", "100", "50", "0.5"};
const KuCoinPosition LONG_4{"XBTUSDTM", "4", "100", "50", "1"};

struct LateReadCase {
    const char* name;
    // The path whose answer comes late.
    const char* path;
    // What changes at the venue after the question went out.
    std::function<void(KuCoinHarness&, IpnTestClient&)> change;
    std::function<double(KuCoinServer&)> field;
    // The field as the venue pushed it after the question; the late answer holds 5 or 2.
    double pushed;
};

void PrintTo(const LateReadCase& c, std::ostream* os) { *os << c.name; }

class KuCoinLateReadTest : public ::testing::TestWithParam<LateReadCase> {};

TEST_P(KuCoinLateReadTest, KeepsWhatTheVenuePushedAfterTheQuestion) {
    const LateReadCase& c = GetParam();
    KuCoinHarness harness;
    harness.venue.set_leverage("XBTUSDTM", "5");
    harness.venue.set_positions({LONG_2});
    ASSERT_TRUE(harness.become_settled());
    const auto client = harness.snapshot_client();

    harness.settle_polls = false;
    harness.venue.hold_rest_answers(c.path, true);
    const std::size_t asked = harness.requests_of_path(c.path);
    harness.venue.drop_connections(PRIVATE_PATH);
    // Operative again: the private subscriptions that carry the pushes were answered.
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.requests_of_path(c.path) > asked && harness.adapter->operative.get();
    }));
    harness.venue.hold_rest_answers(c.path, false);
    c.change(harness, *client);
    ASSERT_TRUE(eventually([&] { return c.field(*harness.adapter) == c.pushed; }));

    EXPECT_EQ(harness.venue.send_held_answers(), 1u);
    ASSERT_TRUE(settle_venue_polls(*harness.adapter));
    EXPECT_EQ(c.field(*harness.adapter), c.pushed);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, KuCoinLateReadTest,
    ::testing::Values(
        LateReadCase{"LeverageAskedBeforeASetLeverage", KuCoinVenue::LEVERAGE,
                     [](KuCoinHarness&, IpnTestClient& client) {
                         client.send(ipn_frame(ipn::adapters::Set_Leverage::topic, "10"));
                     },
                     [](KuCoinServer& adapter) { return adapter.leverage.get(); }, 10},
        LateReadCase{"PositionAskedBeforeAFillsPush", KuCoinVenue::POSITIONS,
                     [](KuCoinHarness& harness, IpnTestClient&) {
                         harness.venue.set_positions({LONG_4});
                         harness.venue.push_position(LONG_4);
                     },
                     [](KuCoinServer& adapter) { return adapter.position.get().value; }, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test::kucoin_late_poll_answers
