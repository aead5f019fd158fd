#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "adapters/bybit/signing.hpp"
#include "bybit_fixture.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "support/rise_frames.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

const std::string INVERSE = INSTRUMENTS + "?category=inverse&limit=1000";
const std::string SPOT = INSTRUMENTS + "?category=spot&limit=1000";

bool running(const BybitHarness& harness) { return harness.adapter->state == State::running; }

TEST(BybitStartupTest, LoadsTheThreeCategoriesUnsignedThenTheAccountThenRuns) {
    BybitHarness harness;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    std::vector<std::string> targets;
    for (const auto& request : harness.venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
        if (request.path == INSTRUMENTS) {
            EXPECT_EQ(request.header("X-BAPI-API-KEY"), "");
            EXPECT_EQ(request.header("X-BAPI-SIGN"), "");
        }
        targets.push_back(request.target());
    }
    ASSERT_GE(targets.size(), 4u);
    targets.resize(4);
    EXPECT_EQ(targets, (std::vector<std::string>{LINEAR, INVERSE, SPOT, ACCOUNT}));
    EXPECT_EQ(harness.adapter->exchange_account.get(), "local-bybit-venue");
}

TEST(BybitStartupTest, AnAccountNameFromTheRegistrySkipsTheAccountRequest) {
    BybitHarness harness(R"("symbol_account": "from-registry")");
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    EXPECT_EQ(harness.requests_of(ACCOUNT), 0u);
    EXPECT_EQ(harness.adapter->exchange_account.get(), "from-registry");
}

TEST(BybitStartupTest, LoadsInstrumentsOfTheThreeKindsAndShowsThemToClients) {
    BybitHarness harness;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    struct Expected {
        std::string id;
        double tick;
        double lot;
        std::string currency;
        ContractType type;
    };
    for (const Expected& expected :
         {Expected{"ETHUSDT:linear", 0.01, 0.01, "USDT", ContractType::linear},
          Expected{"BTCUSD:inverse", 0.5, 1, "BTC", ContractType::inverse},
          // The venue's spot records carry no "settleCoin": the quote coin is the currency.
          Expected{"ETHUSDT:spot", 0.01, 0.00001, "USDT", ContractType::spot}}) {
        const auto instrument = harness.adapter->get_instrument(expected.id);
        ASSERT_TRUE(instrument) << expected.id;
        EXPECT_DOUBLE_EQ(instrument->tick_size, expected.tick) << expected.id;
        EXPECT_DOUBLE_EQ(instrument->lot_size, expected.lot) << expected.id;
        EXPECT_EQ(instrument->currency, expected.currency) << expected.id;
        EXPECT_EQ(instrument->contract_type, expected.type) << expected.id;
    }
    const auto client = harness.ready_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETHUSDT:linear", "ETHUSD:inverse", "BTCUSDT:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }
}

TEST(BybitStartupTest, TurnsOperativeOnceTheThreeChannelsAreReady) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    ASSERT_TRUE(harness.become_operative());
    // Both "auth" frames are the venue's own text, signed for 5 s after the adapter's time.
    const BybitCredentials& credentials = harness.venue.credentials();
    const std::string expires = std::to_string(adapters::bybit::auth_expiry(harness.now()));
    const std::string auth = R"({"args":[")" + credentials.api_key + R"(",")" + expires + R"(",")" +
                             bybit_signature(credentials.api_secret, "GET/realtime" + expires) +
                             R"("],"op":"auth"})";
    EXPECT_EQ(harness.sent(PRIVATE_PATH, auth), 1u);
    EXPECT_EQ(harness.sent(TRADE_PATH, auth), 1u);
    EXPECT_TRUE(harness.venue.wait_for_auths(PRIVATE_PATH, 1));
    EXPECT_TRUE(harness.venue.wait_for_auths(TRADE_PATH, 1));
    // The venue records a frame when it has read it, which may follow the adapter's readiness.
    EXPECT_TRUE(harness.venue.wait_for_subscription(BybitVenue::public_path("linear"),
                                                    "orderbook.1.ETHUSDT"));
    EXPECT_EQ(
        harness.sent(BybitVenue::public_path("linear"),
                     R"({"args":["orderbook.1.ETHUSDT","tickers.ETHUSDT"],"op":"subscribe"})"),
        1u);
    EXPECT_TRUE(harness.venue.wait_for_subscription(PRIVATE_PATH, "order"));
    EXPECT_EQ(
        harness.sent(PRIVATE_PATH, R"({"args":["wallet","position","order"],"op":"subscribe"})"),
        1u);
    EXPECT_DOUBLE_EQ(harness.adapter->tick_size.get(), 0.01);
    EXPECT_DOUBLE_EQ(harness.adapter->lot_size.get(), 0.01);
}

// A robot sizes its first order at the rise: the sizes, which the drop returned to unset, come
// before the flag.
TEST(BybitStartupTest, TheInstrumentsSizesComeBeforeTheRiseAfterALogin) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    ASSERT_TRUE(harness.become_operative());
    const auto client = harness.snapshot_client();
    ASSERT_TRUE(harness.drop_and_rise(PRIVATE_PATH));
    EXPECT_EQ(unset_at_rise(*client, {ipn::adapters::Broadcast_TickSize::topic,
                                      ipn::adapters::Broadcast_LotSize::topic}),
              std::vector<std::string>{});
}

TEST(BybitStartupTest, WithoutTheTradeChannelTheAdapterStaysInoperative) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    harness.venue.set_auth_mode(BybitVenue::AuthMode::ignore, TRADE_PATH);
    harness.serve();
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.adapter->private_ready && harness.adapter->public_ready; }));
    harness.cycle(20);
    EXPECT_FALSE(harness.adapter->operative.get());
}

// The number of keep-alives sent on each of the three channels.
std::vector<std::size_t> pings(const BybitHarness& harness) {
    return {harness.sent(PRIVATE_PATH, PING), harness.sent(BybitVenue::public_path("linear"), PING),
            harness.sent(TRADE_PATH, PING)};
}

TEST(BybitStartupTest, EachChannelIsSentAKeepAliveEveryTwentySeconds) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    ASSERT_TRUE(harness.become_operative());
    EXPECT_EQ(pings(harness), (std::vector<std::size_t>{0, 0, 0}));
    harness.advance(21s);
    ASSERT_TRUE(harness.cycle_until([&] {
        return pings(harness) == std::vector<std::size_t>{1, 1, 1};
    }));
    harness.advance(19s);
    harness.cycle(10);
    EXPECT_EQ(pings(harness), (std::vector<std::size_t>{1, 1, 1}));
    harness.advance(1s);
    ASSERT_TRUE(harness.cycle_until([&] {
        return pings(harness) == std::vector<std::size_t>{2, 2, 2};
    }));
    harness.cycle(10);
    EXPECT_EQ(pings(harness), (std::vector<std::size_t>{2, 2, 2}));
}

}  // namespace
}  // namespace tavro::test
