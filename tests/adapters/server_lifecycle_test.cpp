/*
 * Builds a server in a harness from a small registry document, drives it through its public calls
 * and compares state, console text, call log and registry file with what is expected. Construction
 * takes the exchange account from the registry; run() then loads the moving settings and brings up
 * the endpoint and the worker thread, and stop() takes both down again. Startup errors surface as
 * tavro::exception, whose stacktrace names the call that failed. Two value tables check writes to
 * the automaton state and the masking of credentials, and the last tests use a real client
 * connection to see what is logged when it comes and goes.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <utility>

#include "adapter_harness.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"

namespace tavro::adapters::testing {
namespace {

using ThreadState = Server::WorkingThreadState;
namespace events = ipn::adapters;

// The capture has to exist before the harness, because the account line is printed while the
// server is being constructed.
TEST(ServerConstruction, GivesTheRegistrysSymbolAccountToTheExchangeAccount) {
    ConsoleCapture console;
    AdapterHarness harness(R"({"symbol_account":"main-account"})");
    EXPECT_EQ(harness.venue->exchange_account.get(), "main-account");
    EXPECT_TRUE(console.contains("Adapter Exchange Account is set to <main-account>"));
    EXPECT_EQ(harness.venue->state, ThreadState::stopped);
}

TEST(ServerConstruction, ReportsASymbolAccountThatIsNotTextAsAStartupError) {
    try {
        AdapterHarness harness(R"({"symbol_account":5})");
        // FAIL() returns from the test instead of throwing, so the handler below cannot take it
        // for the expected error.
        FAIL() << "construction succeeded";
    } catch (const tavro::exception& e) {
        EXPECT_NE(std::string(e.what()).find("type must be string"), std::string::npos);
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::adapters::Server::Server()"});
    }
}

// The array holds the key's name as an element, which must not be mistaken for a member: the
// account stays empty and nothing is thrown.
TEST(ServerConstruction, ReadsNothingFromARegistryThatIsNoObject) {
    AdapterHarness harness(R"(["symbol_account"])");
    EXPECT_EQ(harness.venue->exchange_account.get(), "");
}

TEST(ServerClock, TheCoarseReadingIsTheInjectedTimeOrTheWallClockAFewTicksBehind) {
    AdapterHarness harness;
    harness.clock.advance(std::chrono::hours(5));
    EXPECT_EQ(harness.venue->coarse_now(), harness.clock.now());

    // Without a time source the server falls back to the system's coarse clock. That reading can
    // lag behind system_clock, so the lower bound allows one second before the earlier reading,
    // while the upper bound is a precise reading taken afterwards.
    harness.venue->time_source = nullptr;
    const auto before = std::chrono::system_clock::now();
    const Server::time_point coarse = harness.venue->coarse_now();
    EXPECT_LE(coarse, std::chrono::system_clock::now());
    EXPECT_GE(coarse, before - std::chrono::seconds(1));
}

TEST(ServerLifecycle, StopBeforeRunReturnsAtOnceWithoutALine) {
    AdapterHarness harness;
    // Made after the harness, so that construction output is not part of what is searched.
    ConsoleCapture console;
    harness.venue->stop();
    harness.venue->stop();
    EXPECT_FALSE(console.contains("Stopping adapter server..."));
    EXPECT_EQ(harness.venue->state, ThreadState::stopped);
}

TEST(ServerLifecycle, RunStartsOnceAndStopEndsTheWorkerThroughTheShutdownStep) {
    AdapterHarness harness;
    ConsoleCapture console;
    harness.venue->run();
    harness.venue->run();
    // Waiting for one running step proves that the worker got past startup. Stopping straight
    // after run() could end it earlier, and the call log would then depend on thread timing.
    ASSERT_TRUE(harness.venue->log.wait_for_count("worker_thread_running_proc", 1));
    harness.venue->stop();
    harness.venue->stop();

    EXPECT_EQ(console.occurrences("Starting adapter server..."), 1u);
    EXPECT_EQ(console.occurrences("Stopping adapter server..."), 1u);
    EXPECT_EQ(harness.venue->state, ThreadState::stopped);
    EXPECT_FALSE(harness.venue->ipn_server->is_running());
    auto calls = harness.venue->log.calls();
    EXPECT_EQ(calls.front(), "worker_thread_startup_proc");
    EXPECT_EQ(calls.back(), "worker_thread_shutdown_proc operative=0");
}

// The registry leaves out the chase switch, so that field keeps its false default and prints no
// line, while the four settings present are each applied and logged. Method 2 becomes maker_tick,
// and a dwell time of 1500 becomes 1500 ms. The unrelated ticker key has to survive the write
// back.
TEST(ServerLifecycle, RunLoadsTheMovingSettingsAndWritesThemBack) {
    AdapterHarness harness(
        R"({"moving_chase_dwell_time":1500,"moving_chase_slip_threshold":2,"moving_enabled":true,"moving_method":2,"ticker":"BTC"})");
    ConsoleCapture console;
    harness.venue->run();
    harness.venue->stop();

    auto& venue = *harness.venue;
    EXPECT_TRUE(venue.moving_enabled.get());
    EXPECT_EQ(venue.moving_method.get(), MovingMethod::maker_tick);
    EXPECT_FALSE(venue.moving_chase_enabled.get());
    EXPECT_EQ(venue.moving_chase_dwell_time.get(), std::chrono::milliseconds(1500));
    EXPECT_EQ(venue.moving_chase_slip_threshold.get().value, 2.0);
    EXPECT_TRUE(console.contains("Order moving is <ENABLED>"));
    EXPECT_TRUE(console.contains("Order moving method is set to <maker tick>"));
    EXPECT_TRUE(console.contains("Order moving condition chase dwell time is set to <1500 ms>"));
    EXPECT_TRUE(
        console.contains("Order moving condition chase slip threshold is set to <2.00000000 RPS>"));
    EXPECT_FALSE(console.contains("Order moving condition chase is <"));
    // The slip threshold comes back as a floating-point number.
    EXPECT_EQ(
        harness.registry_file(),
        R"({"moving_chase_dwell_time":1500,"moving_chase_slip_threshold":2.0,"moving_enabled":true,"moving_method":2,"ticker":"BTC"})");
}

TEST(ServerLifecycle, ARegistryWithoutSettingsKeepsTheDefaultsAndIsNotRewritten) {
    // An empty object has no settings and an array cannot have them; both must come through run()
    // byte for byte.
    for (const std::string document : {"{}", "[1,2]"}) {
        AdapterHarness harness(document);
        ConsoleCapture console;
        harness.venue->run();
        harness.venue->stop();
        EXPECT_FALSE(harness.venue->moving_enabled.get());
        EXPECT_EQ(harness.venue->moving_method.get(), MovingMethod::maker);
        EXPECT_FALSE(console.contains("Order moving"));
        EXPECT_EQ(harness.registry_file(), document);
    }
}

TEST(ServerLifecycle, AMalformedSettingIsAStartupErrorThatLeavesNothingRunning) {
    // The switch is valid and the method is not, so run() fails halfway through the settings,
    // before the endpoint or the thread exists.
    AdapterHarness harness(R"({"moving_enabled":true,"moving_method":"fast"})");
    try {
        harness.venue->run();
        FAIL() << "run succeeded";
    } catch (const tavro::exception& e) {
        EXPECT_NE(std::string(e.what()).find("type must be number"), std::string::npos);
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::adapters::Server::run()"});
    }
    EXPECT_EQ(harness.venue->state, ThreadState::stopped);
    EXPECT_FALSE(harness.venue->ipn_server->is_running());
    EXPECT_FALSE(harness.venue->worker_thread.joinable());
    // Settings read before the malformed one are kept.
    EXPECT_TRUE(harness.venue->moving_enabled.get());
}

TEST(ServerLifecycle, ASettingOutsideTheIntegerRangeIsAStartupErrorNamingItsKey) {
    // The first value is a huge floating-point number, the second lies one below the 32-bit
    // minimum of -2147483648, and the third is above the maximum of 2147483647. Each pair also
    // holds the quoted key that the message must name.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"moving_chase_dwell_time":1e300})", "\"moving_chase_dwell_time\""},
        {R"({"moving_chase_dwell_time":-2147483649})", "\"moving_chase_dwell_time\""},
        {R"({"moving_method":5000000000})", "\"moving_method\""},
    };
    for (const auto& [document, key] : cases) {
        AdapterHarness harness(document);
        try {
            harness.venue->run();
            // Unlike FAIL(), this does not leave the test, so the remaining documents are still
            // tried.
            ADD_FAILURE() << document << ": run succeeded";
        } catch (const tavro::exception& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("out of the integer range"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(harness.venue->state, ThreadState::stopped);
        // Nothing was written back: the file is as the operator left it.
        EXPECT_EQ(harness.registry_file(), document);
    }
}

TEST(ServerLifecycle, AnEndpointThatCannotStartIsAStartupError) {
    AdapterHarness first;
    // The first server holds the port for the whole test, which makes the second one's endpoint
    // fail to start on it.
    first.serve();
    AdapterHarness second("{}", first.port);
    try {
        second.venue->run();
        FAIL() << "run succeeded on a taken port";
    } catch (const tavro::exception& e) {
        // Calling back() on an empty vector is undefined, hence the fatal check first. The
        // outermost call stands last in the trace, after any entries from inside the endpoint.
        ASSERT_FALSE(e.stacktrace.empty());
        EXPECT_EQ(e.stacktrace.back(), "tavro::adapters::Server::run()");
    }
    EXPECT_EQ(second.venue->state, ThreadState::stopped);
    EXPECT_FALSE(second.venue->worker_thread.joinable());
}

TEST(ServerLifecycle, DelayStoresTheStateToEnterAndLogsItsEndInLocalTime) {
    AdapterHarness harness;
    ConsoleCapture console;
    auto& venue = *harness.venue;
    venue.delay_adapter_automaton(Server::SOURCE_RECONNECT_TIMEOUT, ThreadState::startup);

    EXPECT_EQ(venue.state, ThreadState::delay);
    EXPECT_EQ(venue.state_after_delay, ThreadState::startup);
    // The end of the delay is counted from the injected clock, ten seconds for this timeout, so it
    // can be compared exactly.
    auto until = harness.clock.now() + std::chrono::seconds(10);
    EXPECT_EQ(venue.delay_until, until);
    std::time_t seconds = std::chrono::system_clock::to_time_t(until);
    std::tm local{};
    // The expected text goes through the machine's own time zone, as the logged one does, so the
    // test holds in whatever zone it runs.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%y %T", &local);
    EXPECT_TRUE(console.contains(std::string("Delaying worker thread until ") + text));
}

TEST(ServerLifecycle, ADelayIntoAnotherDelayIsRefusedAndChangesNothing) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    // Kept from before the call, to show that the refusal comes before the first of the three
    // members is written.
    auto until = venue.delay_until;
    try {
        venue.delay_adapter_automaton(std::chrono::seconds(1), ThreadState::delay);
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "State after delay can not be \"delay\" again");
        EXPECT_EQ(e.stacktrace,
                  std::vector<std::string>{"tavro::adapters::Server::delay_adapter_automaton()"});
    }
    EXPECT_EQ(venue.state, ThreadState::stopped);
    EXPECT_EQ(venue.state_after_delay, ThreadState::stopped);
    EXPECT_EQ(venue.delay_until, until);
}

// One row of the table: the state held, the state assigned to it, and the state that must be read
// back.
struct StateWrite {
    ThreadState held;
    ThreadState written;
    ThreadState result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StateWrite. Without it a failing row would be shown as raw bytes.
void PrintTo(const StateWrite& value, std::ostream* os) {
    *os << static_cast<int>(value.held) << " then " << static_cast<int>(value.written);
}

class AutomatonStateWrite : public ::testing::TestWithParam<StateWrite> {};

// Once shutdown is held, writing running, delay or startup has no effect, so a late state change
// cannot undo a stop. The rows starting from other states show that ordinary writes go through.
TEST_P(AutomatonStateWrite, ShutdownIsLeftOnlyForStopped) {
    Server::AutomatonState state(GetParam().held);
    state = GetParam().written;
    EXPECT_EQ(state.load(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutomatonStateWrite,
    ::testing::Values(
        StateWrite{ThreadState::shutdown, ThreadState::running, ThreadState::shutdown},
        StateWrite{ThreadState::shutdown, ThreadState::delay, ThreadState::shutdown},
        StateWrite{ThreadState::shutdown, ThreadState::startup, ThreadState::shutdown},
        StateWrite{ThreadState::shutdown, ThreadState::stopped, ThreadState::stopped},
        StateWrite{ThreadState::delay, ThreadState::shutdown, ThreadState::shutdown},
        StateWrite{ThreadState::startup, ThreadState::running, ThreadState::running},
        StateWrite{ThreadState::stopped, ThreadState::startup, ThreadState::startup}));

struct MaskCase {
    std::string text;
    std::string shown;
};

// The quotes keep the empty text visible in the name of a failing case.
void PrintTo(const MaskCase& value, std::ostream* os) { *os << '"' << value.text << '"'; }

class MasqueradeApiCreds : public ::testing::TestWithParam<MaskCase> {};

// An empty text stays empty, and one to eight characters become the multiplication sign entity
// alone. From nine on, the first and last four characters stand around it: "abcdefghi" gives abcd,
// the sign, fghi. The sign is the same for one hidden character as for the 24 in the last row, so
// the length is not shown.
TEST_P(MasqueradeApiCreds, ShowsOnlyTheEndsOfLongTexts) {
    EXPECT_EQ(Server::masquerade_api_creds(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MasqueradeApiCreds,
    ::testing::Values(MaskCase{"", ""}, MaskCase{"a", "&#215;"}, MaskCase{"abc", "&#215;"},
                      MaskCase{"abcd", "&#215;"}, MaskCase{"abcdefgh", "&#215;"},
                      MaskCase{"abcdefghi", "abcd&#215;fghi"},
                      MaskCase{"0123456789abcdefghijklmnopqrstuv", "0123&#215;stuv"}));

TEST(ServerClientHooks, LogAClientOfAnUnknownKindAndItsNormalClose) {
    AdapterHarness harness;
    harness.serve();
    ConsoleCapture console;
    test::IpnTestClient client(harness.port);
    client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
    // The items carry the client's kind, instance id and version in that order. Kind 7 has no name
    // of its own, so the log says plain "IPN client"; kind 2 in the next test is logged as
    // "tr-core".
    client.send(test::ipn_frame(1, items({"7", "peer", "2.0", "", ""})));
    ASSERT_TRUE(client.wait_for_topic(2));
    client.send(test::ipn_frame(2));
    ASSERT_TRUE(client.wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    EXPECT_EQ(payload_of(client.frames().back()), "0");
    EXPECT_EQ(harness.venue->log.count("on_adapter_client_connected"), 1u);

    EXPECT_TRUE(contains_with_session(
        console.text(), "IPN client  <",
        R"(> connected to adapter (instance_id = "peer", version="2.0", username=""))"))
        << console.text();

    client.close();
    // The server notices the close on its own time, so the console is read after the hook has been
    // counted.
    ASSERT_TRUE(harness.venue->log.wait_for_count("on_adapter_client_disconnected", 1));
    EXPECT_TRUE(contains_with_session(
        console.text(), "IPN client  <",
        R"(> disconnected from adapter (instance_id = "peer", version="2.0", username=""))"))
        << console.text();
}

TEST(ServerClientHooks, LogABrokenConnectionWithItsReason) {
    AdapterHarness harness;
    harness.serve();
    ConsoleCapture console;
    {
        test::IpnTestClient client(harness.port);
        client.send(test::ipn_frame(1, items({"2", "core-1", "1.0", "", ""})));
        ASSERT_TRUE(client.wait_for_topic(2));
        // Ends the connection without the normal close, which selects the "interrupted" line with
        // a reason in place of "disconnected".
        client.drop();
    }
    ASSERT_TRUE(harness.venue->log.wait_for_count("on_adapter_client_disconnected", 1));
    std::string text = console.text();
    EXPECT_TRUE(contains_with_session(text, "Connection to IPN client tr-core <",
                                      "> is interrupted with reason <Error "))
        << text;
    // The reason's wording lies between the two parts and is left open, so the tail of the line is
    // searched for separately.
    EXPECT_NE(text.find(R"(> (instance_id = "core-1", version="1.0", username=""))"),
              std::string::npos);
}

}  // namespace
}  // namespace tavro::adapters::testing
