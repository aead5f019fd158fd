// The rise to operative against the local KuCoin venue, which sends an order's records only to
// the connections subscribed to them: the private connection is ready once the venue has answered
// its subscriptions, and neither a placement nor a record waits for a REST answer, whether the
// login asked for it or a timed poll did.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_life.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

// A namespace of its own: the suite's files are compiled together.
namespace tavro::test::rise_to_operative_test {
namespace {

namespace events = ipn::adapters;
using adapters::KuCoinServer;
using Answer = KuCoinVenue::SubscriptionAnswer;

const std::string XBT_LINEAR = "XBTUSDTM:linear";

// How many subscriptions of the private connection to `channel` the venue holds.
std::size_t subscribed(const KuCoinVenue& venue, const std::string& channel) {
    std::size_t count = 0;
    for (const auto& subscription : venue.subscriptions(PRIVATE_PATH)) {
        count += subscription.channel == channel;
    }
    return count;
}

// Whether the venue received a subscription of the private connection to `channel`.
bool asked_to_subscribe(KuCoinVenue& venue, const std::string& channel) {
    return venue
        .wait_for_frame(
            PRIVATE_PATH,
            [&](const std::string& text) {
                return text.find(R"("channel":")" + channel + '"') != std::string::npos;
            },
            0ms)
        .has_value();
}

// Whether the venue took the order `id`.
bool venue_holds(const KuCoinVenue& venue, const std::string& id) {
    for (const auto& order : venue.orders()) {
        if (order.client_oid == id) return true;
    }
    return false;
}

// How the adapter comes to turn operative.
enum class Rise { first_start, private_login, trading_login };

struct RiseCase {
    const char* name;
    Rise rise;
};

void PrintTo(const RiseCase& c, std::ostream* out) { *out << c.name; }

class KuCoinRiseToOperative : public ::testing::TestWithParam<RiseCase> {
protected:
    void TearDown() override {
        harness.venue.set_rest_delay(KuCoinVenue::LEVERAGE, 0ms);
        harness.venue.release_hanging_requests();
    }

    KuCoinHarness harness;
};

// The leverage list, which the connections coming up ask for, is held back for good: the
// placement the robot sends at the rise reaches the venue while it is, and the venue's records of
// its fill reach the robot, as the order and execution subscriptions were answered before.
TEST_P(KuCoinRiseToOperative, APlacementAtTheRiseReachesTheVenueAtOnceAndItsFillTheRobot) {
    const Rise rise = GetParam().rise;
    harness.settle_polls = false;
    std::unique_ptr<IpnTestClient> client;
    if (rise == Rise::first_start) {
        harness.serve();
        client = harness.ready_client();
    } else {
        ASSERT_TRUE(harness.become_settled());
        client = harness.snapshot_client();
    }
    harness.venue.set_rest_delay(KuCoinVenue::LEVERAGE, std::chrono::hours(1));
    const std::size_t leverage_asked = harness.requests_of_path(KuCoinVenue::LEVERAGE);
    const std::string path = rise == Rise::trading_login ? TRADING_PATH : PRIVATE_PATH;
    const std::size_t login = rise == Rise::first_start ? 1 : 2;
    if (rise != Rise::first_start) harness.venue.drop_connections(path);
    // A login of the connection is seen only once the one before it has closed.
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue.wait_for_logins(path, login, 0ms) && harness.adapter->operative.get();
    }));
    EXPECT_EQ(subscribed(harness.venue, "order"), 1u);
    EXPECT_EQ(subscribed(harness.venue, "execution"), 1u);

    client->send(limit_order_frame("R1", XBT_LINEAR, OrderSide::buy, 1, 59000));
    ASSERT_TRUE(harness.cycle_until([&] { return venue_holds(harness.venue, "R1"); }));
    ASSERT_TRUE(eventually(
        [&] { return harness.requests_of_path(KuCoinVenue::LEVERAGE) > leverage_asked; }));
    EXPECT_TRUE(harness.adapter->poll_thread.pending(KuCoinServer::LEVERAGE_POLL));

    ASSERT_TRUE(harness.venue.fill_order("R1"));
    EXPECT_TRUE(harness.cycle_until(
        [&] { return heard_order_status(*client, "R1", OrderStatus::filled, 1ms); }));
    EXPECT_TRUE(heard_order_trade(*client, "R1", WAIT));
    EXPECT_TRUE(harness.adapter->poll_thread.pending(KuCoinServer::LEVERAGE_POLL));
}

INSTANTIATE_TEST_SUITE_P(Rises, KuCoinRiseToOperative,
                         ::testing::Values(RiseCase{"FirstStart", Rise::first_start},
                                           RiseCase{"PrivateReconnect", Rise::private_login},
                                           RiseCase{"TradingReconnect", Rise::trading_login}),
                         [](const auto& info) { return std::string(info.param.name); });

// The venue answers the order subscription late: logged in, the private connection is not ready,
// nor the adapter connected, until the answer comes.
TEST(KuCoinPrivateSubscriptions, TheAdapterTurnsOperativeOnlyOnceTheVenueAnsweredThem) {
    KuCoinHarness harness;
    harness.venue.set_subscription_answer("order", Answer::held);
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] {
        return asked_to_subscribe(harness.venue, "order") &&
               subscribed(harness.venue, "execution") == 1 && harness.adapter->trading_ready &&
               harness.adapter->public_ready;
    }));
    harness.cycle(5);
    EXPECT_FALSE(harness.adapter->private_ready);
    EXPECT_FALSE(harness.adapter->connected.get());
    EXPECT_FALSE(harness.adapter->operative.get());

    harness.venue.release_subscriptions();
    EXPECT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    EXPECT_EQ(subscribed(harness.venue, "order"), 1u);
    EXPECT_TRUE(harness.venue.wait_for_logins(PRIVATE_PATH, 1, 0ms));
    EXPECT_FALSE(harness.venue.wait_for_logins(PRIVATE_PATH, 2, 0ms));
}

struct SubscriptionFault {
    const char* name;
    Answer answer;
    // How long the adapter waits for the answer.
    std::chrono::seconds wait;
    std::string journalled;
};

void PrintTo(const SubscriptionFault& c, std::ostream* out) { *out << c.name; }

class KuCoinUnansweredSubscription : public ::testing::TestWithParam<SubscriptionFault> {};

// A subscription refused, or never answered: the private connection, not ready, is closed with a
// journal error, and logs in and subscribes again a second later, as after a failed login.
TEST_P(KuCoinUnansweredSubscription, ClosesThePrivateConnectionWhichLogsInAgainSpaced) {
    const SubscriptionFault& c = GetParam();
    KuCoinHarness harness;
    harness.venue.set_subscription_answer("execution", c.answer);
    harness.serve();
    const auto client = harness.ready_client();
    ASSERT_TRUE(harness.cycle_until([&] {
        return asked_to_subscribe(harness.venue, "execution") && harness.adapter->trading_ready;
    }));
    harness.cycle();
    harness.advance(c.wait);
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.venue.wait_for_disconnections(PRIVATE_PATH, 1, 0ms); }));
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) {
        return frame.find(c.journalled) != std::string::npos;
    })) << c.journalled;
    EXPECT_FALSE(harness.adapter->operative.get());

    harness.venue.set_subscription_answer("execution", Answer::at_once);
    harness.cycle(3);
    EXPECT_FALSE(harness.venue.wait_for_logins(PRIVATE_PATH, 2, 0ms));
    harness.advance(1s);
    EXPECT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    EXPECT_TRUE(harness.venue.wait_for_logins(PRIVATE_PATH, 2, 0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KuCoinUnansweredSubscription,
    ::testing::Values(
        SubscriptionFault{"Refused", Answer::refused, 0s,
                          std::string("Private WebSocket API subscription <sub-req-execution> "
                                      "refused with reason: ") +
                              KuCoinVenue::SUBSCRIPTION_REFUSAL},
        SubscriptionFault{"NeverAnswered", Answer::held, KuCoinServer::LOGIN_TIMEOUT,
                          "Private WebSocket API subscriptions not answered within 10 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every REST answer of the venue is held back: a placement reaches the venue and its acceptance the
// robot while the timed polls wait on the poll thread, each handed over once. Once the venue
// answers again the polls' answers reach the fields, and the polls keep their periods.
TEST(KuCoinSlowVenue, APlacementIsAcceptedWhileThePollsWaitAndThePollsKeepTheirPeriods) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_settled());
    const auto client = harness.snapshot_client();
    harness.settle_polls = false;
    harness.venue.set_overview({"700", "500", "100", "0.2"});
    harness.venue.set_rest_delay("", std::chrono::hours(1));
    const auto asked = [&](const char* path) { return harness.requests_of_path(path); };
    const std::size_t positions = asked(KuCoinVenue::POSITIONS);
    const std::size_t overviews = asked(KuCoinVenue::OVERVIEW);
    const std::size_t balances = asked(KuCoinVenue::BALANCE);

    // The position, account overview and balance polls are due.
    harness.advance(60s);
    harness.cycle();
    ASSERT_TRUE(eventually([&] { return asked(KuCoinVenue::POSITIONS) == positions + 1; }));
    place_order(*harness.adapter, "S1", XBT_LINEAR, {});
    EXPECT_TRUE(harness.cycle_until(
        [&] { return heard_order(*client, events::Broadcast_OrderAccepted::topic, "S1", 1ms); }));
    EXPECT_TRUE(harness.adapter->poll_thread.pending(KuCoinServer::POSITION_POLL));
    EXPECT_TRUE(harness.adapter->poll_thread.pending(KuCoinServer::ACCOUNT_OVERVIEW_POLL));
    EXPECT_TRUE(harness.adapter->poll_thread.pending(KuCoinServer::BALANCE_POLL));
    EXPECT_EQ(asked(KuCoinVenue::POSITIONS), positions + 1);
    EXPECT_EQ(asked(KuCoinVenue::OVERVIEW), overviews);

    harness.venue.set_rest_delay("", 0ms);
    harness.venue.release_hanging_requests();
    ASSERT_TRUE(settle_venue_polls(*harness.adapter));
    EXPECT_EQ(harness.adapter->margin_ratio.get().value, 500);
    EXPECT_EQ(harness.adapter->margin_health.get().value, 80);
    EXPECT_EQ(asked(KuCoinVenue::POSITIONS), positions + 1);
    EXPECT_EQ(asked(KuCoinVenue::OVERVIEW), overviews + 1);
    EXPECT_EQ(asked(KuCoinVenue::BALANCE), balances + 1);

    harness.settle_polls = true;
    harness.advance(29s);
    harness.cycle();
    EXPECT_EQ(asked(KuCoinVenue::POSITIONS), positions + 1);
    harness.advance(1s);
    harness.cycle();
    EXPECT_EQ(asked(KuCoinVenue::POSITIONS), positions + 2);
    EXPECT_EQ(asked(KuCoinVenue::OVERVIEW), overviews + 1);
    harness.advance(30s);
    harness.cycle();
    EXPECT_EQ(asked(KuCoinVenue::OVERVIEW), overviews + 2);
    EXPECT_EQ(asked(KuCoinVenue::BALANCE), balances + 2);
}

}  // namespace
}  // namespace tavro::test::rise_to_operative_test
