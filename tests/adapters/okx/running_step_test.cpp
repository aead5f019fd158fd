#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/fixture_reader.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

const std::string LEVERAGE_INFO = "/api/v5/account/leverage-info";
const std::string LIMITS = "/api/v5/account/max-size";

std::size_t count_of(const OkxVenue& venue, const std::string& path) {
    std::size_t found = 0;
    for (const auto& request : venue.requests()) found += request.path == path;
    return found;
}

// A started adapter with ETH-USD-SWAP selected, an IPN client ready, and the venue answering
// the other polls of the running step with empty lists.
class RunningStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.script_reference_data();
        for (const std::string path :
             {"/api/v5/account/positions", "/api/v5/trade/orders-pending", "/api/v5/trade/fills",
              "/api/v5/public/funding-rate-history", "/api/v5/account/bills"}) {
            harness.venue.reply(path, "[]");
        }
        harness.venue.reply(LEVERAGE_INFO, R"([{"lever":"2.5"}])");
        harness.venue.set_reply(LIMITS,
                                OkxRestReply::raw(200, read_fixture("okx", "max_size.json")));
        harness.serve();
        ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
        harness.select("ETH-USD-SWAP:inverse");
        // Once logged in, a later clock does not find the login overdue.
        ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
        // The polls those cycles handed over have answered.
        ASSERT_TRUE(settle_venue_polls(*harness.adapter));
        client = harness.ready_client();
    }

    bool broadcast(std::uint16_t topic, const std::string& payload) {
        return client
            ->wait_for([&](const std::string& frame) { return frame == ipn_frame(topic, payload); })
            .has_value();
    }

    OkxHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(RunningStepTest, PollsLeverageAndLimitsOnceTheInstrumentIsInUseThenEveryThirtySeconds) {
    // The cycles of SetUp found the instrument selected: the polls ran for it at once.
    EXPECT_EQ(count_of(harness.venue, LEVERAGE_INFO), 1u);
    EXPECT_EQ(count_of(harness.venue, LIMITS), 1u);
    EXPECT_EQ(harness.adapter->leverage.get(), 2.5);
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_Leverage::topic, "2.500000"));
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_MaxBuyOrderQuantity::topic, "1492.00000000"));
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_MaxSellOrderQuantity::topic, "1321.50000000"));

    harness.cycle(10);
    EXPECT_EQ(count_of(harness.venue, LEVERAGE_INFO), 1u) << "not due again before 30 s";
    harness.advance(std::chrono::seconds(30));
    harness.cycle(10);
    EXPECT_EQ(count_of(harness.venue, LEVERAGE_INFO), 2u);
    EXPECT_EQ(count_of(harness.venue, LIMITS), 2u);
}

TEST_F(RunningStepTest, AnUnreadableLeverageReplyDoesNotStopTheLaterPolls) {
    const std::size_t leverage_polls = count_of(harness.venue, LEVERAGE_INFO);
    const std::size_t limit_polls = count_of(harness.venue, LIMITS);
    harness.venue.reply(LEVERAGE_INFO, R"([{"lever":""}])");
    harness.advance(std::chrono::seconds(30));
    ConsoleCapture console;
    harness.cycle(20);
    EXPECT_EQ(count_of(harness.venue, LEVERAGE_INFO), leverage_polls + 1)
        << "tried once per period, not per cycle";
    EXPECT_EQ(count_of(harness.venue, LIMITS), limit_polls + 1) << "the later polls still run";
    EXPECT_EQ(console.occurrences("worker_thread_running_proc()"), 1u) << console.text();

    harness.venue.reply(LEVERAGE_INFO, R"([{"lever":"3"}])");
    harness.advance(std::chrono::seconds(30));
    harness.cycle(5);
    EXPECT_EQ(count_of(harness.venue, LEVERAGE_INFO), leverage_polls + 2);
    EXPECT_EQ(harness.adapter->leverage.get(), 3.0);
}

// The clock stands still: only the change of instrument can make the polls due. The change is
// made as the connections' look-up makes it once a Set_Instrument has reopened them.
TEST_F(RunningStepTest, AnInstrumentChangeRunsThePollsOfTheInstrumentAtTheNextStep) {
    const std::vector<std::string> paths{LEVERAGE_INFO, LIMITS, "/api/v5/trade/orders-pending",
                                         "/api/v5/trade/fills"};
    auto counts = [&] {
        std::vector<std::size_t> each;
        for (const auto& path : paths) each.push_back(count_of(harness.venue, path));
        return each;
    };
    std::vector<std::size_t> expected = counts();
    harness.cycle(3);
    EXPECT_EQ(counts(), expected) << "nothing is due without a change";

    harness.select("BTC-USDT-SWAP:linear");
    harness.cycle();
    for (auto& count : expected) ++count;
    EXPECT_EQ(counts(), expected) << "each poll once, at the first step";
    harness.cycle(10);
    EXPECT_EQ(counts(), expected) << "once per change";
}

// The private connection drops and the running step opens it again: the login after it has the
// next steps ask the venue about the open orders, and the one that ended meanwhile ends.
TEST_F(RunningStepTest, ALoginAfterADropHasTheOpenOrdersAskedAboutAtTheVenue) {
    const auto order = add_order(*harness.adapter, "A1", OrderProcessingState::active, "601",
                                 "ETH-USD-SWAP:inverse", harness.now());
    harness.venue.reply(
        "/api/v5/trade/orders-history",
        R"([{"instType":"SWAP","instId":"ETH-USD-SWAP","ordId":"601","clOrdId":"A1","px":"2500.5",)"
        R"("sz":"2","accFillSz":"0","avgPx":"","state":"canceled","cancelSource":"1","fee":"0"}])");
    harness.cycle(5);
    EXPECT_EQ(count_of(harness.venue, "/api/v5/trade/orders-history"), 0u)
        << "nothing is asked before a login that may follow a gap";

    harness.venue.drop_connections("/ws/v5/private");
    ASSERT_TRUE(harness.cycle_until([&] {
        std::lock_guard lock(harness.adapter->orders_mutex);
        return order->status == OrderStatus::cancelled;
    }));
    EXPECT_EQ(count_of(harness.venue, "/api/v5/trade/orders-history"), 1u);
    EXPECT_EQ(order->note, "Order canceled by user.");
}

}  // namespace
}  // namespace tavro::test
