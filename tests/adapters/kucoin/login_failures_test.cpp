#include <gtest/gtest.h>

#include <string>

#include "ipn/console_capture.hpp"
#include "kucoin_fixture.hpp"

namespace tavro::test {
namespace {

struct LoginFailure {
    const char* name;
    std::string path;
    KuCoinVenue::LoginMode mode;
    // The reason the client is closed with, after "Login refused: ".
    std::string reason;
    // A venue that does not answer is waited for this long.
    std::chrono::seconds wait;
};

void PrintTo(const LoginFailure& c, std::ostream* out) { *out << c.name; }

class KuCoinLoginFailureTest : public ::testing::TestWithParam<LoginFailure> {};

ipn::WebSocketClient& client_of(adapters::KuCoinServer& adapter, const std::string& path) {
    return path == PRIVATE_PATH ? adapter.private_client : adapter.trading_client;
}

TEST_P(KuCoinLoginFailureTest, ClosesTheClientAndReopensItSpaced) {
    const LoginFailure& c = GetParam();
    KuCoinHarness harness;
    harness.venue.set_login_mode(c.mode, c.path);
    ConsoleCapture console;
    harness.serve();
    ipn::WebSocketClient& client = client_of(*harness.adapter, c.path);
    // The connection's thread lets go of the client only after its close hook has spaced the
    // next attempt from the time the attempt ended.
    const auto idle = [&] {
        return client.state == ipn::WebSocketClient::IDLE && client.is_ready();
    };
    const auto opened = [&](std::size_t count) {
        return harness.cycle_until(
            [&] { return harness.venue.wait_for_connections(c.path, count, 0ms); });
    };
    // Each attempt fails: at once, or once the venue has been waited for.
    const auto fails = [&](std::size_t count) {
        // The login is awaited from when it is sent.
        const bool sent = harness.cycle_until([&] {
            std::size_t logins = 0;
            for (const auto& frame : harness.venue.frames(c.path)) {
                logins += frame.text.find(R"("op":"auth")") != std::string::npos;
            }
            return logins >= count;
        });
        harness.advance(c.wait);
        return sent && harness.cycle_until([&] {
            return harness.venue.wait_for_disconnections(c.path, count, 0ms);
        }) && harness.cycle_until(idle);
    };

    ASSERT_TRUE(opened(1));
    ASSERT_TRUE(fails(1));
    EXPECT_TRUE(console.wait_for("Login refused: " + c.reason)) << console.text();
    EXPECT_FALSE(harness.adapter->connected.get());
    // One second after the failed attempt, then two.
    harness.cycle(3);
    EXPECT_TRUE(idle());
    harness.advance(1s);
    ASSERT_TRUE(opened(2));
    ASSERT_TRUE(fails(2));
    harness.advance(1s);
    harness.cycle(3);
    EXPECT_TRUE(idle());
    harness.advance(1s);
    EXPECT_TRUE(opened(3));
}

INSTANTIATE_TEST_SUITE_P(
    Connections, KuCoinLoginFailureTest,
    ::testing::Values(LoginFailure{"PrivateRefused", PRIVATE_PATH, KuCoinVenue::LoginMode::refuse,
                                   "KC-API-KEY not exists.", 0s},
                      LoginFailure{"PrivateSilent", PRIVATE_PATH, KuCoinVenue::LoginMode::ignore,
                                   "no answer to the login within 10 s", 10s},
                      LoginFailure{"TradingErrorFrame", TRADING_PATH,
                                   KuCoinVenue::LoginMode::refuse,
                                   "KC-API-KEY not exists. (Error #400003)", 0s},
                      LoginFailure{"TradingNeverWelcomed", TRADING_PATH,
                                   KuCoinVenue::LoginMode::ignore,
                                   "no answer to the login within 10 s", 10s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KuCoinLoginFailureTest, ARefusedPrivateLoginIsJournalled) {
    KuCoinHarness harness;
    harness.venue.set_login_mode(KuCoinVenue::LoginMode::refuse, PRIVATE_PATH);
    harness.serve();
    const auto client = harness.snapshot_client();
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.venue.wait_for_disconnections(PRIVATE_PATH, 1, 0ms); }));
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return frame.find(
                   "Private WebSocket API authentication failed with reason: KC-API-KEY "
                   "not exists.") != std::string::npos;
    }));
}

TEST(KuCoinLoginFailureTest, ALoginAfterTheFailuresStartsThePausesOver) {
    KuCoinHarness harness;
    harness.venue.set_login_mode(KuCoinVenue::LoginMode::refuse, PRIVATE_PATH);
    harness.serve();
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.venue.wait_for_disconnections(PRIVATE_PATH, 1, 0ms); }));
    // The clock moves only once the close hook has spaced the next attempt from the end.
    ipn::WebSocketClient& client = harness.adapter->private_client;
    ASSERT_TRUE(harness.cycle_until(
        [&] { return client.state == ipn::WebSocketClient::IDLE && client.is_ready(); }));
    harness.venue.set_login_mode(KuCoinVenue::LoginMode::check, PRIVATE_PATH);
    harness.advance(1s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    // The venue drops the connection: it is opened again at once.
    harness.venue.drop_connections(PRIVATE_PATH);
    EXPECT_TRUE(harness.cycle_until(
        [&] { return harness.venue.wait_for_connections(PRIVATE_PATH, 3, 0ms); }));
}

}  // namespace
}  // namespace tavro::test
