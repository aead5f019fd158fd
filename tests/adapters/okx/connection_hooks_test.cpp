#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/okx/ws_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "support/rise_frames.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

const std::string PRIVATE_CLOSED =
    "WebSocket connection to API Private Channel is closed with reason: ";
const std::string PUBLIC_CLOSED =
    "WebSocket connection to API Public Channel is closed with reason: ";

bool is_request(const std::string& text) { return text.rfind(R"({"args")", 0) == 0; }

// How many journal records hold `part`.
std::size_t journal_count(WsHarness& harness, const std::string& part) {
    return harness.client->count([&part](const std::string& frame) {
        return test::has_topic(frame, events::Broadcast_JournalRecord::topic) &&
               frame.find(part) != std::string::npos;
    });
}

TEST(OkxConnection, LogsInWithAVerifiedSignatureThenSubscribesPrivateChannelsAndFetchesFees) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    EXPECT_TRUE(harness.venue.wait_for_logins(1));
    const std::string subscription =
        R"({"args":[{"channel":"account"},{"channel":"positions","instType":"ANY"},)"
        R"({"channel":"orders","instType":"ANY"}],"op":"subscribe"})";
    ASSERT_TRUE(harness.venue.wait_for_frame(
        PRIVATE_PATH, [&](const std::string& text) { return text == subscription; }));
    const auto frames = harness.venue.frames(PRIVATE_PATH);
    ASSERT_EQ(frames.size(), 2u);
    const nlohmann::json login = nlohmann::json::parse(frames[0].text);
    EXPECT_EQ(login["op"], "login");
    EXPECT_EQ(login["args"][0]["apiKey"], harness.venue.credentials().api_key);
    EXPECT_EQ(login["args"][0]["timestamp"], "1700000000");
    EXPECT_EQ(login["args"][0]["sign"], test::okx_signature(harness.venue.credentials().api_secret,
                                                            "1700000000GET/users/self/verify"));
    EXPECT_EQ(frames[1].text, subscription);
    EXPECT_TRUE(harness.venue.wait_for_request("/api/v5/account/trade-fee"));
    // The instrument's sizes are set as the adapter turns operative.
    EXPECT_TRUE(eventually([&] {
        return harness.adapter->tick_size.get() == 0.1 &&
               harness.adapter->contract_size.get().value == 100;
    }));
}

struct PublicCase {
    const char* name;
    std::string ticker;
    std::string channel;
    std::string request;
};

void PrintTo(const PublicCase& each, std::ostream* out) { *out << each.name; }

class OkxPublicSubscription : public ::testing::TestWithParam<PublicCase> {};

TEST_P(OkxPublicSubscription, IsSentOnceThePublicConnectionOpens) {
    WsHarness harness(GetParam().ticker, GetParam().channel);
    ASSERT_TRUE(harness.open_public());
    EXPECT_EQ(harness.venue.wait_for_frame(PUBLIC_PATH, is_request), GetParam().request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OkxPublicSubscription,
    ::testing::Values(
        PublicCase{"InverseSwapWithBooks5", SWAP_ID, "",
                   R"({"args":[{"channel":"price-limit","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"tickers","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"trades","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"books5","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"mark-price","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"funding-rate","instId":"BTC-USD-SWAP"},)"
                   R"({"channel":"index-tickers","instId":"BTC-USD"}],"op":"subscribe"})"},
        PublicCase{"SpotWithBboTbt", SPOT_ID, "bbo-tbt",
                   R"({"args":[{"channel":"price-limit","instId":"BTC-USDT"},)"
                   R"({"channel":"tickers","instId":"BTC-USDT"},)"
                   R"({"channel":"trades","instId":"BTC-USDT"},)"
                   R"({"channel":"bbo-tbt","instId":"BTC-USDT"}],"op":"subscribe"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The orders of every instrument are followed, also while none is selected: an order placed
// before still tells its end.
TEST(OkxConnection, UnknownTickerSubscribesNoPublicChannelAndStillTheOrders) {
    WsHarness harness("");
    ASSERT_TRUE(harness.become_operative());
    EXPECT_TRUE(harness.venue.wait_for_frame(PRIVATE_PATH, [](const std::string& text) {
        return text == R"({"args":[{"channel":"account"},{"channel":"positions","instType":"ANY"},)"
                       R"({"channel":"orders","instType":"ANY"}],"op":"subscribe"})";
    }));
    EXPECT_FALSE(harness.adapter->instrument.load());
    EXPECT_TRUE(harness.public_channels().empty());
}

TEST(OkxConnection, TurnsInoperativeWhenEitherSideDropsAndBackOnTheNextCycles) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    for (const std::string& path : {PUBLIC_PATH, PRIVATE_PATH}) {
        // The adapter may count a connection open before the venue has recorded it.
        ASSERT_TRUE(eventually([&] { return harness.venue.live_connections(path) == 1; })) << path;
        harness.venue.drop_connections(path);
        EXPECT_TRUE(eventually([&] { return !harness.adapter->operative.get(); })) << path;
        EXPECT_TRUE(harness.become_operative()) << path;
    }
    // The journal records reach the IPN client after the flag has changed.
    EXPECT_TRUE(eventually([&] { return journal_count(harness, PUBLIC_CLOSED) == 1; }));
    EXPECT_TRUE(eventually([&] { return journal_count(harness, PRIVATE_CLOSED) == 1; }));
}

// A robot sizes its first order at the rise: the sizes, which the drop returned to unset, come
// before the flag.
TEST(OkxConnection, TheInstrumentsSizesComeBeforeTheRiseAfterALogin) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(eventually([&] { return harness.venue.live_connections(PRIVATE_PATH) == 1; }));
    harness.venue.drop_connections(PRIVATE_PATH);
    ASSERT_TRUE(eventually([&] { return !harness.adapter->operative.get(); }));
    ASSERT_TRUE(harness.become_operative());
    EXPECT_EQ(test::unset_at_rise(*harness.client,
                                  {events::Broadcast_CS::topic, events::Broadcast_TickSize::topic,
                                   events::Broadcast_LotSize::topic}),
              std::vector<std::string>{});
}

TEST(OkxConnection, RefusedLoginClosesThePrivateClientAndReopensItSpacedOut) {
    WsHarness harness;
    harness.venue.set_login_mode(test::OkxVenue::LoginMode::refuse);
    const std::string refused = PRIVATE_CLOSED + "Login refused: Login failed.";
    harness.cycle();
    ASSERT_TRUE(eventually([&] { return journal_count(harness, refused) == 1; }));
    EXPECT_FALSE(harness.adapter->operative.get());
    EXPECT_FALSE(harness.adapter->private_connection.is_logged_in());

    std::size_t refusals = 1;
    for (auto pause : {1s, 2s, 4s, 8s, 10s, 10s}) {
        harness.advance(pause - 1ms);
        harness.cycle();
        EXPECT_EQ(harness.adapter->private_api_client.state, 1) << pause.count();
        harness.advance(1ms);
        harness.cycle();
        ++refusals;
        ASSERT_TRUE(eventually([&] { return journal_count(harness, refused) == refusals; }))
            << pause.count();
    }
    // The public connection was never refused: it stayed open all along.
    EXPECT_TRUE(harness.adapter->public_connection.is_open());
    EXPECT_EQ(journal_count(harness, PUBLIC_CLOSED), 0u);
}

TEST(OkxConnection, LoginUnansweredForTenSecondsIsRefused) {
    WsHarness harness;
    harness.venue.set_login_mode(test::OkxVenue::LoginMode::ignore);
    harness.cycle();
    ASSERT_TRUE(eventually([&] {
        return harness.adapter->private_connection.login_due() != OkxServer::time_point::max();
    }));
    harness.advance(9999ms);
    harness.cycle();
    EXPECT_EQ(harness.adapter->private_api_client.state, 3);
    harness.advance(1ms);
    harness.cycle();
    EXPECT_TRUE(
        harness.wait_for_ipn(events::Broadcast_JournalRecord::topic,
                             PRIVATE_CLOSED + "Login refused: no answer to the login within 10 s"));
    EXPECT_FALSE(harness.adapter->operative.get());
}

TEST(OkxConnection, GarbageFeeRateReplyStillCompletesTheLogin) {
    WsHarness harness;
    harness.venue.set_reply(
        "/api/v5/account/trade-fee",
        test::OkxRestReply::raw(500, "<html><body>Internal error</body></html>"));
    ASSERT_TRUE(harness.become_operative());
    EXPECT_TRUE(harness.venue.wait_for_request("/api/v5/account/trade-fee"));
    EXPECT_TRUE(std::isnan(harness.adapter->fee_maker.get().value));
    EXPECT_TRUE(std::isnan(harness.adapter->fee_taker.get().value));
}

TEST(OkxConnection, InstrumentChangeReopensBothConnectionsForTheNewInstrument) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    harness.adapter->set_instrument(SPOT_ID);
    const std::string reason = "Adapter is changing the instrument";
    EXPECT_TRUE(
        harness.wait_for_ipn(events::Broadcast_JournalRecord::topic, PUBLIC_CLOSED + reason));
    EXPECT_TRUE(
        harness.wait_for_ipn(events::Broadcast_JournalRecord::topic, PRIVATE_CLOSED + reason));
    EXPECT_TRUE(eventually([&] {
        const auto channels = harness.public_channels();
        return std::find(channels.begin(), channels.end(), "books5:BTC-USDT") != channels.end();
    }));
    // The private channels name no instrument: the new private connection logs in and subscribes
    // to the same ones again.
    EXPECT_TRUE(harness.venue.wait_for_logins(2));
    EXPECT_TRUE(eventually([&] {
        std::size_t subscriptions = 0;
        for (const auto& frame : harness.venue.frames(PRIVATE_PATH)) {
            if (frame.text.find(R"("op":"subscribe")") != std::string::npos) ++subscriptions;
        }
        return subscriptions == 2;
    }));
    EXPECT_TRUE(harness.become_operative());
}

const std::string TRADE_FEE = "/api/v5/account/trade-fee";

std::size_t fee_rate_requests(const WsHarness& harness) {
    std::size_t count = 0;
    for (const auto& request : harness.venue.requests()) count += request.path == TRADE_FEE;
    return count;
}

std::size_t private_subscriptions(const WsHarness& harness) {
    std::size_t count = 0;
    for (const auto& frame : harness.venue.frames(PRIVATE_PATH)) {
        count += frame.text.find(R"({"args":[{"channel":"account"})") == 0;
    }
    return count;
}

struct HeldFeeRatesCase {
    const char* name;
    // The login that meets the held fee rates follows a drop of the private connection.
    bool after_a_drop;
};

void PrintTo(const HeldFeeRatesCase& each, std::ostream* out) { *out << each.name; }

class HeldFeeRates : public ::testing::TestWithParam<HeldFeeRatesCase> {};

// The fee-rate poll that follows the login waits for the venue on the poll thread: the login
// makes the adapter operative without its answer, and the login's time-out does not close the
// connection meanwhile.
TEST_P(HeldFeeRates, TheAdapterTurnsOperativeWithoutWaitingForThem) {
    WsHarness harness;
    // Longer than any wait of the test: a login that waited for the poll would not finish.
    harness.adapter->rest_total_timeout = 60s;
    std::size_t logins = 1;
    if (GetParam().after_a_drop) {
        ASSERT_TRUE(harness.become_operative());
        ASSERT_TRUE(eventually([&] { return fee_rate_requests(harness) == 1; }));
        // The venue records a request before it chooses the reply: the first is answered before
        // the reply changes.
        ASSERT_TRUE(test::settle_venue_polls(*harness.adapter));
        harness.venue.set_reply(TRADE_FEE, test::OkxRestReply::hanging());
        harness.venue.drop_connections(PRIVATE_PATH);
        ASSERT_TRUE(eventually([&] { return !harness.adapter->operative.get(); }));
        ++logins;
    } else {
        harness.venue.set_reply(TRADE_FEE, test::OkxRestReply::hanging());
    }
    EXPECT_TRUE(harness.become_operative());
    EXPECT_TRUE(eventually([&] { return private_subscriptions(harness) == logins; }));
    ASSERT_TRUE(eventually([&] { return fee_rate_requests(harness) == logins; }));
    harness.advance(OkxServer::LOGIN_TIMEOUT);
    harness.cycle();
    EXPECT_TRUE(harness.adapter->operative.get());
    harness.venue.release_hanging_requests();
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldFeeRates,
                         ::testing::Values(HeldFeeRatesCase{"FirstLogin", false},
                                           HeldFeeRatesCase{"LoginAfterADrop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OkxConnection, AFailedReopeningAfterAnInstrumentChangeIsSpacedFromTheFirst) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    harness.venue.refuse_connections(true);
    harness.adapter->set_instrument(SPOT_ID);
    // Each connection closes for the change, is opened again at once and refused.
    for (const std::string& closed : {PUBLIC_CLOSED, PRIVATE_CLOSED}) {
        ASSERT_TRUE(eventually([&] { return journal_count(harness, closed) == 2; })) << closed;
    }
    std::size_t refusals = 1;
    for (auto pause : {1s, 2s}) {
        harness.advance(pause - 1ms);
        harness.cycle();
        EXPECT_EQ(harness.adapter->public_api_client.state, 1) << pause.count();
        EXPECT_EQ(harness.adapter->private_api_client.state, 1) << pause.count();
        harness.advance(1ms);
        harness.cycle();
        ++refusals;
        for (const std::string& closed : {PUBLIC_CLOSED, PRIVATE_CLOSED}) {
            EXPECT_TRUE(eventually([&] { return journal_count(harness, closed) == refusals + 1; }))
                << closed << " after " << pause.count() << " s";
        }
    }
}

TEST(OkxConnection, TwentySecondsOfSilenceSendPing) {
    WsHarness harness;
    ASSERT_TRUE(harness.become_operative());
    auto pings = [&](const std::string& path) {
        std::size_t count = 0;
        for (const auto& frame : harness.venue.frames(path)) count += frame.text == "ping";
        return count;
    };
    harness.advance(19s);
    harness.cycle();
    EXPECT_EQ(pings(PUBLIC_PATH) + pings(PRIVATE_PATH), 0u);
    // A late acknowledgement may have put the ping off: the clock moves on until it is due.
    EXPECT_TRUE(eventually([&] {
        harness.advance(1s);
        harness.cycle();
        return pings(PUBLIC_PATH) >= 1 && pings(PRIVATE_PATH) >= 1;
    }));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
