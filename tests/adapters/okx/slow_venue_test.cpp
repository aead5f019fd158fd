// The order road apart from the venue's REST polls: while every REST answer is held back, a
// placement still reaches the venue and its acceptance the robot, and the polls keep their periods
// and their effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/fixture_reader.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test::slow_venue_test {
namespace {

namespace events = ipn::adapters;

const std::string LEVERAGE_INFO = "/api/v5/account/leverage-info";
const std::string LIMITS = "/api/v5/account/max-size";
const std::string PENDING_ORDERS = "/api/v5/trade/orders-pending";
const std::string FILLS = "/api/v5/trade/fills";
const std::string INSTRUMENT = "ETH-USD-SWAP:inverse";
// Longer than any test: an answer held back comes only with the release.
constexpr std::chrono::hours HELD{1};

// A started adapter, its worker stepped by the test, against the local venue trading
// ETH-USD-SWAP for an account holding 100 ETH, with a ready IPN client.
class SlowVenue : public ::testing::Test {
protected:
    void SetUp() override {
        harness.script_reference_data();
        harness.venue.enable_trading(
            nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump(),
            {{"ETH", 100}});
        for (const std::string path :
             {"/api/v5/public/funding-rate-history", "/api/v5/account/bills"}) {
            harness.venue.reply(path, "[]");
        }
        harness.serve();
        ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
        ASSERT_TRUE(settle_venue_polls(*harness.adapter));
        client = harness.ready_client();
    }

    std::size_t requests_of(const std::string& path) const {
        const auto all = harness.venue.requests();
        return std::count_if(all.begin(), all.end(),
                             [&](const OkxRestRequest& request) { return request.path == path; });
    }

    // The requests of each 30-second poll the venue received.
    std::vector<std::size_t> poll_requests() const {
        std::vector<std::size_t> counts;
        for (const auto& path : {LEVERAGE_INFO, LIMITS, PENDING_ORDERS, FILLS}) {
            counts.push_back(requests_of(path));
        }
        return counts;
    }

    bool heard_accepted(const std::string& id) const {
        return client->count([&](const std::string& frame) {
            return has_topic(frame, events::Broadcast_OrderAccepted::topic) &&
                   payload_of(frame).rfind(id + ipn::ITEM_SEPARATOR, 0) == 0;
        }) > 0;
    }

    OkxHarness harness{R"("ticker": "ETH-USD-SWAP:inverse")"};
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(SlowVenue, APlacementIsAcceptedWhileThePollsWaitAndThePollsKeepTheirPeriods) {
    adapters::OkxServer& adapter = *harness.adapter;
    const double leverage_before = adapter.leverage.get();
    harness.venue.set_leverage("ETH-USD-SWAP", "cross", 7);
    harness.venue.set_reply(LIMITS, OkxRestReply::raw(200, read_fixture("okx", "max_size.json")));
    const std::vector<std::size_t> first = poll_requests();

    harness.settle_polls = false;
    harness.venue.set_rest_delay("", HELD);
    harness.advance(std::chrono::seconds(30));
    harness.cycle();
    // The leverage poll, handed over first, waits for its answer; the others wait behind it.
    ASSERT_TRUE(eventually([&] { return requests_of(LEVERAGE_INFO) == first[0] + 1; }));

    client->send(limit_order_frame("A1", INSTRUMENT, OrderSide::buy, 2, 2500.5));
    ASSERT_TRUE(harness.cycle_until([&] { return heard_accepted("A1"); }));
    EXPECT_EQ(adapter.leverage.get(), leverage_before) << "the leverage poll still waits";
    EXPECT_EQ(requests_of(LIMITS), first[1]) << "the limits poll still waits";

    // The held answer goes with its connection; the polls behind it are answered at once.
    harness.venue.set_rest_delay("", std::chrono::milliseconds(0));
    harness.venue.release_hanging_requests();
    ASSERT_TRUE(settle_venue_polls(adapter));
    EXPECT_EQ(adapter.max_buy_order_quantity.get().value, 1492);
    EXPECT_EQ(adapter.max_sell_order_quantity.get().value, 1321.5);
    const std::vector<std::size_t> second = poll_requests();
    for (std::size_t index = 0; index < first.size(); ++index) {
        EXPECT_EQ(second[index], first[index] + 1) << index;
    }

    harness.settle_polls = true;
    harness.advance(std::chrono::seconds(29));
    harness.cycle(3);
    EXPECT_EQ(poll_requests(), second) << "none is due again before 30 s";
    harness.advance(std::chrono::seconds(1));
    harness.cycle();
    const std::vector<std::size_t> third = poll_requests();
    for (std::size_t index = 0; index < first.size(); ++index) {
        EXPECT_EQ(third[index], second[index] + 1) << index;
    }
    EXPECT_EQ(adapter.leverage.get(), 7);
}

}  // namespace
}  // namespace tavro::test::slow_venue_test
