#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "kucoin_fixture.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

bool running(const KuCoinHarness& harness) { return harness.adapter->state == State::running; }

std::vector<std::string> channels_of(const std::vector<KuCoinSubscription>& subscriptions) {
    std::vector<std::string> channels;
    for (const auto& subscription : subscriptions) {
        channels.push_back(subscription.channel + ":" + subscription.symbol + ":" +
                           subscription.depth);
    }
    return channels;
}

TEST(KuCoinStartupTest, LoadsInstrumentsAndAccountThenLogsInSubscribesAndTurnsOperative) {
    KuCoinHarness harness;
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    const auto requests = harness.venue.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target(), std::string(KuCoinVenue::INSTRUMENTS) + "?tradeType=FUTURES");
    EXPECT_EQ(requests[0].header("KC-API-SIGN"), "");
    EXPECT_EQ(requests[1].target(), KuCoinVenue::API_KEY);
    EXPECT_TRUE(requests[1].accepted()) << requests[1].refusal_code;
    EXPECT_EQ(harness.adapter->exchange_account.get(), "local-kucoin-venue");
    EXPECT_TRUE(console.contains("Current instrument: XBTUSDTM")) << console.text();

    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    const std::string lines = console.text();
    EXPECT_LT(lines.find("Adapter is CONNECTED"), lines.find("Adapter is OPERATIVE")) << lines;
    EXPECT_TRUE(harness.venue.wait_for_logins(PRIVATE_PATH, 1));
    EXPECT_TRUE(harness.venue.wait_for_logins(TRADING_PATH, 1));
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PRIVATE_PATH, 4));
    EXPECT_EQ(channels_of(harness.venue.subscriptions(PUBLIC_PATH)),
              (std::vector<std::string>{"obu:XBTUSDTM:1", "trade:XBTUSDTM:", "mark-price:XBTUSDTM:",
                                        "funding-fee:XBTUSDTM:"}));
    EXPECT_EQ(channels_of(harness.venue.subscriptions(PRIVATE_PATH)),
              (std::vector<std::string>{
                  "position:XBTUSDTM:", "order:XBTUSDTM:", "leverage::", "execution::"}));
    for (const auto& request : harness.venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target() << " " << request.refusal_code;
    }
    // Fee rates follow the private login, and the running step's own poll asks again, both on
    // the poll thread.
    ASSERT_TRUE(settle_venue_polls(*harness.adapter));
    EXPECT_GE(harness.requests_of_path(KuCoinVenue::FEE_RATE), 1u);
    EXPECT_EQ(harness.adapter->fee_maker.get().value, 0.02);
    EXPECT_EQ(harness.adapter->tick_size.get(), 0.1);
    EXPECT_EQ(harness.adapter->account_mode.get(), AccountMode{2});
}

TEST(KuCoinStartupTest, AnAccountNameFromTheRegistrySkipsTheAccountRequest) {
    KuCoinHarness harness(R"("symbol_account": "from-registry")");
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::API_KEY), 0u);
    EXPECT_EQ(harness.adapter->exchange_account.get(), "from-registry");
}

TEST(KuCoinStartupTest, AFailedAccountRequestRunsWithTheNameErr) {
    KuCoinHarness harness;
    harness.venue.set_reply(KuCoinVenue::API_KEY, RestReply::raw(500, "<html>busy</html>"));
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    EXPECT_EQ(harness.adapter->exchange_account.get(), "err");
}

TEST(KuCoinStartupTest, AWrongSecretIsRefusedByTheVenueAndTheAccountIsErr) {
    KuCoinHarness harness(R"("api_secret": "not-the-secret")");
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    const auto account = harness.venue.wait_for_request(KuCoinVenue::API_KEY);
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->accepted());
    EXPECT_EQ(harness.adapter->exchange_account.get(), "err");
    EXPECT_TRUE(harness.cycle_until([&] { return console.contains("Login refused: "); }))
        << console.text();
    EXPECT_FALSE(harness.adapter->connected.get());
}

TEST(KuCoinStartupTest, ATickerOfNoInstrumentRunsWithoutOneAndSubscribesNoSymbol) {
    KuCoinHarness harness(R"("ticker": "DOGEUSDTM:linear")");
    ConsoleCapture console;
    ASSERT_TRUE(harness.become_operative());
    EXPECT_TRUE(console.contains("Current instrument: none")) << console.text();
    EXPECT_FALSE(harness.adapter->instrument.load());
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PRIVATE_PATH, 2));
    EXPECT_EQ(channels_of(harness.venue.subscriptions(PRIVATE_PATH)),
              (std::vector<std::string>{"leverage::", "execution::"}));
    EXPECT_TRUE(harness.venue.subscriptions(PUBLIC_PATH).empty());
}

TEST(KuCoinStartupTest, TheInstrumentListFailureKeepsItsCauseAndRetriesAfterTenSeconds) {
    KuCoinHarness harness;
    harness.venue.reply_error(KuCoinVenue::INSTRUMENTS, "400100", "Too many requests");
    harness.serve();
    ConsoleCapture console;
    harness.cycle(5);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_TRUE(console.contains("Too many requests")) << console.text();
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::INSTRUMENTS), 1u);
    harness.advance(9s);
    harness.cycle(3);
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::INSTRUMENTS), 1u);
    harness.advance(1s);
    harness.cycle();
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::INSTRUMENTS), 2u);
}

struct PingCase {
    const char* name;
    std::string path;
};

void PrintTo(const PingCase& c, std::ostream* out) { *out << c.name; }

class KuCoinPingTest : public ::testing::TestWithParam<PingCase> {};

TEST_P(KuCoinPingTest, PingsFifteenSecondsAfterOpeningThenAtTheWelcomesInterval) {
    KuCoinHarness harness;
    harness.venue.set_ping_interval(GetParam().path, 25'000);
    ASSERT_TRUE(harness.become_settled());
    const auto pings = [&] { return harness.sent(GetParam().path, PING); };
    harness.advance(14s);
    harness.cycle(2);
    EXPECT_EQ(pings(), 0u);
    harness.advance(1s);
    EXPECT_TRUE(harness.cycle_until([&] { return pings() == 1; }));
    harness.advance(24s);
    harness.cycle(2);
    EXPECT_EQ(pings(), 1u);
    harness.advance(1s);
    EXPECT_TRUE(harness.cycle_until([&] { return pings() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Connections, KuCoinPingTest,
                         ::testing::Values(PingCase{"Public", PUBLIC_PATH},
                                           PingCase{"Private", PRIVATE_PATH},
                                           PingCase{"Trading", TRADING_PATH}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test
