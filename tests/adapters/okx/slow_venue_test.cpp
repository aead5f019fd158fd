// The order road apart from the venue's REST polls and the commands that ask the venue over REST:
// while every REST answer is held back, a placement still reaches the venue and its acceptance the
// robot, and the polls keep their periods and their effects; while a command's answer is held
// back, a cancellation still reaches the venue, and the commands keep their requests, answers and
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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
const std::string SET_LEVERAGE = "/api/v5/account/set-leverage";
const std::string CLOSE_POSITION = "/api/v5/trade/close-position";
const std::string FUNDING_RATES = "/api/v5/public/funding-rate-history";
const std::string BILLS = "/api/v5/account/bills";
const std::string PRIVATE_PATH = "/ws/v5/private";
const std::string INSTRUMENT = "ETH-USD-SWAP:inverse";
// Longer than any test: an answer held back comes only with the release.
constexpr std::chrono::hours HELD{1};

// A command and the first REST request it makes.
struct HeldCommand {
    const char* name;
    std::uint16_t topic;
    std::string payload;
    std::string path;
};

// A started adapter, its worker stepped by the test, against the local venue trading
// ETH-USD-SWAP for an account holding 100 ETH, with a ready IPN client.
class SlowVenue : public ::testing::Test {
protected:
    void SetUp() override {
        harness.script_reference_data();
        harness.venue.enable_trading(
            nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump(),
            {{"ETH", 100}});
        for (const std::string& path : {FUNDING_RATES, BILLS}) harness.venue.reply(path, "[]");
        // A held answer is waited for until the test releases it.
        harness.adapter->rest_total_timeout = HELD;
        harness.serve();
        // The turn to operative hands the first polls over; the test's figures start once the
        // leverage poll has answered.
        ASSERT_TRUE(harness.cycle_until([&] {
            return harness.adapter->operative.get() && !std::isnan(harness.adapter->leverage.get());
        }));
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

// Each command in turn, its answer held until the cancellation has reached the venue.
TEST_F(SlowVenue, ACancellationReachesTheVenueWhileACommandsAnswerIsHeld) {
    const HeldCommand commands[] = {
        {"Set_Leverage", events::Set_Leverage::topic, "5", SET_LEVERAGE},
        {"CloseAllPositions", events::CloseAllPositions::topic, "1", CLOSE_POSITION},
        {"RequestFundingHistory", events::RequestFundingHistory::topic,
         ipn::join_items({"Q1", "1000", "2000"}), FUNDING_RATES}};
    for (const HeldCommand& command : commands) {
        SCOPED_TRACE(command.name);
        const std::size_t asked = requests_of(command.path);
        harness.venue.push_reply(command.path, RestReply::hanging());
        client->send(ipn_frame(command.topic, command.payload));
        ASSERT_TRUE(eventually([&] { return requests_of(command.path) > asked; }));
        const std::string order = std::string("C-") + command.name;
        client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({order, "", "7"})));
        EXPECT_TRUE(harness.venue.wait_for_frame(PRIVATE_PATH, [&](const std::string& frame) {
            return frame.find(R"("op":"cancel-order")") != std::string::npos &&
                   frame.find(R"("clOrdId":")" + order + '"') != std::string::npos;
        }));
        EXPECT_FALSE(harness.adapter->command_thread.idle()) << "the answer is still held";
        harness.venue.release_hanging_requests();
        ASSERT_TRUE(settle_venue_commands(*harness.adapter));
    }
}

// The first leverage answer comes late, so that the commands after it wait behind it.
TEST_F(SlowVenue, CommandsKeepTheirRequestsAndAnswersInTheOrderSent) {
    harness.venue.set_rest_delay(SET_LEVERAGE, std::chrono::milliseconds(100));
    const std::size_t before = harness.venue.requests().size();
    client->send(ipn_frame(events::Set_Leverage::topic, "5"));
    client->send(ipn_frame(events::CloseAllPositions::topic, "1"));
    client->send(
        ipn_frame(events::RequestFundingHistory::topic, ipn::join_items({"Q1", "1000", "2000"})));
    client->send(ipn_frame(events::Set_Leverage::topic, "7"));

    const std::string last = ipn_frame(events::Broadcast_Leverage::topic, "7.000000");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == last; }));
    std::vector<std::string> requested;
    const auto requests = harness.venue.requests();
    for (std::size_t index = before; index < requests.size(); ++index) {
        requested.push_back(requests[index].path);
    }
    EXPECT_EQ(requested, (std::vector<std::string>{SET_LEVERAGE, CLOSE_POSITION, FUNDING_RATES,
                                                   BILLS, SET_LEVERAGE}));
    std::vector<std::string> answers;
    for (const auto& frame : client->frames()) {
        const std::string payload = payload_of(frame);
        if (has_topic(frame, events::Broadcast_Leverage::topic) &&
            (payload == "5.000000" || payload == "7.000000")) {
            answers.push_back("leverage " + payload);
        } else if (has_topic(frame, events::Broadcast_JournalRecord::topic) &&
                   payload.rfind("Closing the position of ETH-USD-SWAP", 0) == 0) {
            answers.push_back("close");
        } else if (has_topic(frame, events::Broadcast_FundingHistory::topic)) {
            answers.push_back("history " + payload);
        }
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"leverage 5.000000", "close", "history null",
                                                 "leverage 7.000000"}));
}

}  // namespace
}  // namespace tavro::test::slow_venue_test
