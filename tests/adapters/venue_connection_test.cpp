/*
 * Tests VenueConnection over TLS WebSocket connections to a local server, while its time comes
 * from a clock that the tests move. Wired takes the place of a venue's hooks: it tells the
 * connection what happened and then counts it, and a test waits on those counts before it looks at
 * state. The test plays the worker by calling keep_alive, which opens an idle client once its
 * pause is over, sends the ping and enforces the login limit. Overlapping reopenings are run on a
 * second thread.
 */
#include "adapters/venue_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/adapter_harness.hpp"
#include "support/test_certificate.hpp"
#include "support/tls_websocket_test_server.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::adapters::testing {
namespace {

constexpr auto IDLE = ipn::WebSocketClient::IDLE;

// These are the ping text, the quiet time before a ping, the longest pause between attempts and,
// in WITH_LOGIN, the time a login may take. Without that last value a connection counts as a
// success once it is open.
const VenueConnection::Settings PUBLIC{"ping", 20s, 10s};
const VenueConnection::Settings WITH_LOGIN{"ping", 20s, 10s, 10s};

// A connection to a local venue whose client reports to it as a venue's hooks do, with the test's
// clock; what the hooks saw is kept for the test's thread.
class Wired {
public:
    // The hooks keep this and a reference to the clock, so both must outlive the client's
    // activity. The clock belongs to the fixture and a Wired to the test body, which ends first.
    Wired(const VenueConnection::Settings& settings, const std::string& address,
          test::ManualClock& clock)
        : connection(settings, clock.now()) {
        connection.client.verbose = false;
        connection.client.set_server_address(address);
        // The connection is told before the count goes up, here and in the other two hooks. A test
        // woken by wait_opened can therefore read is_open() or login_due() straight away.
        connection.client.on_connected = [this, &clock](ipn::WebSocketClient*) {
            connection.opened(clock.now());
            record([this] { ++opened; });
        };
        connection.client.on_message = [this, &clock](ipn::WebSocketClient*, const std::string&) {
            connection.frame_received(clock.now());
            record([this] { ++messages; });
        };
        connection.client.on_disconnected = [this, &clock](ipn::WebSocketClient*,
                                                           const std::string& reason) {
            connection.closed(clock.now());
            record([this, &reason] { reasons.push_back(reason); });
        };
    }

    // The client may still be opening: it is closed until it stays idle. A reopening under way
    // ends first, as it would open the client again behind the check.
    ~Wired() {
        connection.close("test over");
        // The hooks lock mutex and write to the counters, which are destroyed before connection
        // because they are declared after it. A hook that ran after this loop would touch dead
        // members.
        while (connection.client.state != IDLE || !connection.client.is_ready()) {
            connection.client.disconnect("test over");
            std::this_thread::sleep_for(10ms);
        }
    }

    // Counts run from the construction of the Wired and are compared with >=, so an event that
    // came before the wait is not missed.
    bool wait_opened(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, WAIT, [&] { return opened >= count; });
    }
    bool wait_messages(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, WAIT, [&] { return messages >= count; });
    }
    // Waits for the `count`th end of a connection and gives its reason.
    std::string wait_closed(std::size_t count) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, WAIT, [&] { return reasons.size() >= count; })) return "-";
        // The connection thread lets go of the client right after its hook, unless a reopening
        // has opened the client again by then.
        lock.unlock();
        // The mutex is free during this wait, because a client that is opened again runs its hook,
        // and that needs the mutex in record().
        while (!connection.client.is_ready() && connection.client.state == IDLE) {
            std::this_thread::sleep_for(1ms);
        }
        lock.lock();
        return reasons[count - 1];
    }

    VenueConnection connection;

private:
    template <typename Change>
    void record(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t opened = 0;
    std::size_t messages = 0;
    std::vector<std::string> reasons;
};

class VenueConnectionTest : public ::testing::Test {
protected:
    // The venue's side of its `index`th connection (0 first), once the venue has it.
    std::shared_ptr<test::TlsWebSocketTestServer::Connection> accepted(std::size_t index) {
        EXPECT_TRUE(venue.wait_for_connections(index + 1));
        return venue.connection(index);
    }

    test::TestCertificate certificate;
    test::TrustedAuthority trust{certificate.ca_file()};
    test::TlsWebSocketTestServer venue{certificate};
    test::ManualClock clock;
};

TEST_F(VenueConnectionTest, FailedAttemptsWaitTheDoublingPauseAndAnOpenConnectionRestartsIt) {
    test::TlsWebSocketTestServer refusing(certificate);
    refusing.refuse_upgrades = true;
    Wired wired(PUBLIC, refusing.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    ASSERT_NE(wired.wait_closed(1), "-");

    std::size_t attempts = 1;
    // The pause doubles from 1 s and stops at the limit of 10 s, where a further doubling would
    // give 16 s. Each round looks 1 ms before the end of the pause and then exactly at it.
    for (auto pause : {1s, 2s, 4s, 8s, 10s}) {
        clock.advance(pause - 1ms);
        connection.keep_alive(clock.now());
        EXPECT_EQ(connection.client.state, IDLE) << "no attempt before " << pause.count() << " s";
        clock.advance(1ms);
        connection.keep_alive(clock.now());
        ASSERT_NE(wired.wait_closed(++attempts), "-") << pause.count();
    }

    // Six attempts have failed by now. The new address lets the next one succeed, and after the
    // drop no clock step is needed to reopen, as the open connection cleared the pause.
    connection.client.set_server_address(venue.address("/ws"));
    clock.advance(10s);
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    EXPECT_TRUE(connection.is_open());
    accepted(0)->drop();
    ASSERT_NE(wired.wait_closed(++attempts), "-");
    EXPECT_FALSE(connection.is_open());
    connection.keep_alive(clock.now());
    EXPECT_TRUE(wired.wait_opened(2)) << "reopened at once after a connection that was open";
}

TEST_F(VenueConnectionTest, SendsThePingTextAfterAQuietIntervalAndFramesPutItOff) {
    Wired wired(PUBLIC, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    EXPECT_EQ(connection.next_ping(), clock.now() + 20s) << "one interval after the start";

    // The frame at 15 s moves the ping from 20 s to 35 s. The keep_alive at 34.999 s must send
    // nothing and the one at 35 s sends it; comparing with a single "ping" below catches an early
    // one as well as a double one.
    clock.advance(15s);
    accepted(0)->send("news");
    ASSERT_TRUE(wired.wait_messages(1));
    EXPECT_EQ(connection.next_ping(), clock.now() + 20s);
    clock.advance(20s - 1ms);
    connection.keep_alive(clock.now());
    clock.advance(1ms);
    connection.keep_alive(clock.now());
    EXPECT_TRUE(venue.wait_for_message([](const std::string& text) { return text == "ping"; }));
    EXPECT_EQ(venue.messages(), std::vector<std::string>{"ping"}) << "once, after 20 s of quiet";
    EXPECT_EQ(connection.next_ping(), clock.now() + 20s);
}

TEST_F(VenueConnectionTest, ALoginUnconfirmedInTimeIsRefusedAndCountsAsAFailedAttempt) {
    Wired wired(WITH_LOGIN, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    EXPECT_EQ(connection.login_due(), VenueConnection::time_point::max());
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    EXPECT_EQ(connection.login_due(), clock.now() + 10s);

    clock.advance(10s - 1ms);
    connection.keep_alive(clock.now());
    EXPECT_EQ(connection.client.state, ipn::WebSocketClient::CONNECTED);
    clock.advance(1ms);
    connection.keep_alive(clock.now());
    EXPECT_EQ(wired.wait_closed(1), "Login refused: no answer to the login within 10 s");
    EXPECT_EQ(connection.login_due(), VenueConnection::time_point::max());

    // The connection opened, but without a login it did not succeed.
    clock.advance(1s - 1ms);
    connection.keep_alive(clock.now());
    EXPECT_EQ(connection.client.state, IDLE);
    clock.advance(1ms);
    connection.keep_alive(clock.now());
    EXPECT_TRUE(wired.wait_opened(2));
}

TEST_F(VenueConnectionTest, AnAnsweredLoginIsNoLongerOverdueBeforeItIsConfirmed) {
    Wired wired(WITH_LOGIN, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    // An answer stops the login limit without confirming the login. An hour later, far beyond the
    // 10 s, the connection is still up and is_logged_in() is still false.
    connection.login_answered();
    EXPECT_EQ(connection.login_due(), VenueConnection::time_point::max());
    clock.advance(1h);
    connection.keep_alive(clock.now());
    EXPECT_EQ(connection.client.state, ipn::WebSocketClient::CONNECTED);
    EXPECT_FALSE(connection.is_logged_in());
}

TEST_F(VenueConnectionTest, ARefusedLoginIsSpacedAndAConfirmedOneRestartsThePauses) {
    Wired wired(WITH_LOGIN, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    std::size_t opened = 0;
    std::size_t closed = 0;
    // Opening alone does not clear the pause here: a refusal after it counts as a failure, so the
    // wait grows from 1 s to 2 s. The last millisecond of a round makes the keep_alive that
    // follows it due.
    for (auto pause : {1s, 2s}) {
        connection.keep_alive(clock.now());
        ASSERT_TRUE(wired.wait_opened(++opened));
        connection.refuse_login("Login failed.");
        EXPECT_EQ(wired.wait_closed(++closed), "Login refused: Login failed.");
        EXPECT_FALSE(connection.is_logged_in());
        clock.advance(pause - 1ms);
        connection.keep_alive(clock.now());
        EXPECT_EQ(connection.client.state, IDLE) << pause.count();
        clock.advance(1ms);
    }
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(++opened));
    connection.logged_in();
    EXPECT_TRUE(connection.is_logged_in());
    EXPECT_EQ(connection.login_due(), VenueConnection::time_point::max());
    accepted(opened - 1)->drop();
    ASSERT_NE(wired.wait_closed(++closed), "-");
    EXPECT_FALSE(connection.is_logged_in());
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(++opened)) << "at once after a login that was confirmed";
    connection.refuse_login("Login failed.");
    ASSERT_NE(wired.wait_closed(++closed), "-");
    clock.advance(1s - 1ms);
    connection.keep_alive(clock.now());
    EXPECT_EQ(connection.client.state, IDLE) << "the pauses start over at one second";
}

TEST_F(VenueConnectionTest, ReopenClosesWithTheReasonAndOpensAgainAtOnceAfterASuccess) {
    Wired wired(PUBLIC, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    // The clock goes in as a function, because the opening can come after reopen() has returned
    // and needs the time of that moment. No keep_alive follows: the reopening opens the client
    // itself.
    connection.reopen("Adapter is changing the instrument", [this] { return clock.now(); });
    EXPECT_EQ(wired.wait_closed(1), "Adapter is changing the instrument");
    EXPECT_TRUE(wired.wait_opened(2));
    EXPECT_TRUE(venue.wait_for_connections(2));
}

TEST_F(VenueConnectionTest, AReopeningThatTheWorkerOvertookLetsTheNextOneRun) {
    Wired wired(PUBLIC, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(1));
    connection.reopen("Adapter is changing the instrument", [this] { return clock.now(); });
    ASSERT_EQ(wired.wait_closed(1), "Adapter is changing the instrument");
    // The worker's next cycle opens the idle client, most often before the reopening looks.
    connection.keep_alive(clock.now());
    ASSERT_TRUE(wired.wait_opened(2));

    std::promise<void> returned;
    // The second reopening runs on its own thread, so that a stuck one shows as a wait that timed
    // out and not as a hanging test.
    std::thread second([&] {
        connection.reopen("Adapter is changing the channel", [this] { return clock.now(); });
        returned.set_value();
    });
    const bool in_time = returned.get_future().wait_for(WAIT) == std::future_status::ready;
    // A reopening still waiting for the client lets go once the client is idle.
    if (!in_time) connection.client.disconnect("test over");
    second.join();
    // This comes after the join because a failed ASSERT returns, and destroying a std::thread that
    // is still joinable calls std::terminate.
    ASSERT_TRUE(in_time) << "the second reopening waited for the first";
    EXPECT_EQ(wired.wait_closed(2), "Adapter is changing the channel");
    EXPECT_TRUE(wired.wait_opened(3));
}

// A command handler that changes the instrument twice never waits for the venue to let the first
// reopening's connection go.
TEST_F(VenueConnectionTest, AReopeningReturnsAtOnceWhileTheOneBeforeWaitsForTheVenue) {
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    venue.before_upgrade_reply = [&holding, &first, released] {
        // The exchange gives true to the first connection alone. Later ones pass at once, and a
        // second set_value on holding would throw.
        if (!first.exchange(false)) return;
        holding.set_value();
        released.wait();
    };
    Wired wired(PUBLIC, venue.address("/ws"), clock);
    VenueConnection& connection = wired.connection;
    connection.keep_alive(clock.now());
    holding.get_future().wait();
    // The client is still opening, held by the venue, so this reopening is left waiting for it
    // when the second one is asked for.
    connection.reopen("Adapter is changing the instrument", [this] { return clock.now(); });

    std::promise<void> returned;
    std::thread second([&] {
        connection.reopen("Adapter is changing the channel", [this] { return clock.now(); });
        returned.set_value();
    });
    const bool in_time = returned.get_future().wait_for(WAIT) == std::future_status::ready;
    // The release comes before the join, as a second reopening that did wait for the venue could
    // otherwise never end. Wired's destructor also needs the held connection to finish.
    release.set_value();
    second.join();
    EXPECT_TRUE(in_time) << "the second reopening waited for the venue";
}

}  // namespace
}  // namespace tavro::adapters::testing
