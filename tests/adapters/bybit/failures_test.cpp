#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "bybit_fixture.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

struct InstrumentFailure {
    std::string name;
    std::function<void(BybitVenue&)> script;
    // Part of the console's report of the try.
    std::string cause;
};

void PrintTo(const InstrumentFailure& value, std::ostream* os) { *os << value.name; }

class InstrumentFailureTest : public ::testing::TestWithParam<InstrumentFailure> {};

TEST_P(InstrumentFailureTest, DelaysTenSecondsAndThenTriesAgain) {
    BybitHarness harness;
    GetParam().script(harness.venue);
    harness.serve();
    ConsoleCapture console;
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_EQ(harness.requests_of(LINEAR), 1u);
    EXPECT_EQ(console.occurrences("Instruments list not loaded: "), 1u) << console.text();
    EXPECT_TRUE(console.contains(GetParam().cause)) << console.text();
    {
        std::lock_guard lock(harness.adapter->instruments_mutex);
        EXPECT_TRUE(harness.adapter->instruments.empty());
    }
    harness.advance(9s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of(LINEAR), 1u);
    harness.advance(1s);
    harness.cycle();
    EXPECT_EQ(harness.requests_of(LINEAR), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, InstrumentFailureTest,
    ::testing::Values(
        InstrumentFailure{
            "ErrorReply",
            [](BybitVenue& venue) { venue.reply_error(INSTRUMENTS, 10006, "Too many visits!"); },
            "Too many visits!"},
        InstrumentFailure{"Garbage",
                          [](BybitVenue& venue) {
                              venue.set_reply(INSTRUMENTS,
                                              RestReply::raw(200, "<html>busy</html>"));
                          },
                          "JSON"},
        InstrumentFailure{"ServerError",
                          [](BybitVenue& venue) {
                              venue.set_reply(INSTRUMENTS,
                                              RestReply::raw(500, "Internal Server Error"));
                          },
                          "JSON"},
        InstrumentFailure{
            "Dropped",
            [](BybitVenue& venue) { venue.set_reply(INSTRUMENTS, RestReply::dropped()); },
            "curlpp::RuntimeError"},
        InstrumentFailure{"EmptyLists",
                          [](BybitVenue& venue) {
                              for (const char* category : {"linear", "inverse", "spot"}) {
                                  venue.set_instruments(category, {});
                              }
                          },
                          "Instruments list fetched from exchange is empty"}),
    [](const auto& info) { return info.param.name; });

TEST(BybitFailureTest, ARefusedKeyPrintsTheVenuesMessageAndWaitsTenSeconds) {
    BybitHarness harness(R"("api_key": "refused-key")");
    harness.serve();
    ConsoleCapture console;
    const std::string line = "Account name not loaded: API key is invalid.";
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_EQ(console.occurrences(line), 1u) << console.text();
    EXPECT_EQ(harness.requests_of(ACCOUNT), 1u);
    harness.advance(9s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of(ACCOUNT), 1u);
    harness.advance(1s);
    harness.cycle(2);
    EXPECT_EQ(harness.requests_of(ACCOUNT), 2u);
    EXPECT_EQ(console.occurrences(line), 2u) << console.text();
}

TEST(BybitFailureTest, AVenueCertificateThatCannotBeVerifiedIsRefused) {
    BybitHarness harness;
    TrustedAuthority nobody("");
    harness.serve();
    ConsoleCapture console;
    harness.cycle(3);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_TRUE(console.contains("Instruments list not loaded: curlpp::RuntimeError"))
        << console.text();
    EXPECT_TRUE(console.contains("certificate")) << console.text();
    EXPECT_TRUE(harness.venue.requests().empty());
}

TEST(BybitFailureTest, StopEndsTheWorkerWhileTheVenueHangs) {
    BybitHarness harness;
    harness.adapter->rest.timeouts = {500ms, 500ms};
    harness.venue.set_reply(INSTRUMENTS, RestReply::hanging());
    ConsoleCapture console;
    harness.adapter->run();
    ASSERT_TRUE(harness.venue.wait_for_request(INSTRUMENTS).has_value());
    auto stopped = std::async(std::launch::async, [&] { harness.adapter->stop(); });
    EXPECT_EQ(stopped.wait_for(15s), std::future_status::ready);
    stopped.get();
    EXPECT_EQ(harness.adapter->state.load(), State::stopped);
    EXPECT_TRUE(console.contains("timed out")) << console.text();
    harness.venue.release_hanging_requests();
}

// Cycles until the channel has ended `count` connections in all and its close hook has run.
bool ended(BybitHarness& harness, const std::string& path, ipn::WebSocketClient& client,
           std::size_t count) {
    return harness.cycle_until([&] {
        return harness.venue.wait_for_disconnections(path, count, 0ms) &&
               client.state == ipn::WebSocketClient::IDLE && client.is_ready();
    });
}

bool opened(BybitHarness& harness, const std::string& path, std::size_t count) {
    return harness.cycle_until(
        [&] { return harness.venue.wait_for_connections(path, count, 0ms); });
}

TEST(BybitChannelTest, ARefusedPrivateAuthIsRetriedWithGrowingPauses) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    harness.venue.set_auth_mode(BybitVenue::AuthMode::refuse, PRIVATE_PATH);
    ConsoleCapture console;
    harness.serve();
    auto& client = harness.adapter->private_api_client;
    ASSERT_TRUE(opened(harness, PRIVATE_PATH, 1));
    ASSERT_TRUE(ended(harness, PRIVATE_PATH, client, 1));
    EXPECT_TRUE(console.contains("Private channel authentication is failed with reason <"))
        << console.text();
    std::size_t connections = 1;
    for (const auto pause : {1s, 2s, 4s}) {
        harness.advance(pause - 100ms);
        harness.cycle(10);
        EXPECT_FALSE(harness.venue.wait_for_connections(PRIVATE_PATH, connections + 1, 0ms))
            << pause.count();
        harness.advance(100ms);
        ++connections;
        ASSERT_TRUE(opened(harness, PRIVATE_PATH, connections)) << pause.count();
        ASSERT_TRUE(ended(harness, PRIVATE_PATH, client, connections)) << pause.count();
    }
    EXPECT_FALSE(harness.adapter->operative.get());
}

TEST(BybitChannelTest, AnUnansweredAuthIsRefusedAfterTenSecondsAndRetried) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    harness.venue.set_auth_mode(BybitVenue::AuthMode::ignore, PRIVATE_PATH);
    harness.serve();
    const auto watcher = harness.ready_client();
    auto& client = harness.adapter->private_api_client;
    ASSERT_TRUE(opened(harness, PRIVATE_PATH, 1));
    // The "auth" frame is out: its answer is awaited from now on.
    ASSERT_TRUE(harness.cycle_until([&] { return !harness.venue.frames(PRIVATE_PATH).empty(); }));
    harness.advance(9s);
    harness.cycle(10);
    EXPECT_EQ(harness.venue.live_connections(PRIVATE_PATH), 1u);
    harness.advance(1s);
    ASSERT_TRUE(ended(harness, PRIVATE_PATH, client, 1));
    EXPECT_TRUE(watcher->wait_for([](const std::string& frame) {
        return has_topic(frame, ipn::adapters::Broadcast_JournalRecord::topic) &&
               frame.find(
                   "API Private Channel is closed with reason: Login refused: no answer to "
                   "the login within 10 s") != std::string::npos;
    }));
    harness.advance(1s);
    EXPECT_TRUE(opened(harness, PRIVATE_PATH, 2));
}

// What keeps the private channel from the order records after its login.
struct SubscriptionFault {
    std::string name;
    std::function<void(BybitVenue&)> fault;
    std::function<void(BybitVenue&)> mend;
    // How long after the subscription the channel is closed, and why.
    std::chrono::seconds patience;
    std::string closed_reason;
    // The journal's error, when one is sent.
    std::string journal_error;
};

void PrintTo(const SubscriptionFault& value, std::ostream* os) { *os << value.name; }

class BybitSubscriptionTest : public ::testing::TestWithParam<SubscriptionFault> {};

// The channel does not count as ready until "order" is subscribed: it is closed and reopened
// after the first pause, and the adapter turns operative once the venue acknowledges.
TEST_P(BybitSubscriptionTest, ThePrivateChannelIsReopenedAndTheAdapterStaysInoperative) {
    const SubscriptionFault& test = GetParam();
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    test.fault(harness.venue);
    harness.serve();
    const auto watcher = harness.ready_client();
    const std::string subscription = R"({"args":["wallet","position","order"],"op":"subscribe"})";
    // The other channels are ready before the clock moves: an "auth" still on its way would
    // expire.
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.sent(PRIVATE_PATH, subscription) == 1 && harness.adapter->trade_ready &&
               harness.adapter->public_ready;
    }));
    if (test.patience.count() > 0) {
        harness.advance(test.patience - 1s);
        harness.cycle(10);
        EXPECT_EQ(harness.venue.live_connections(PRIVATE_PATH), 1u);
        harness.advance(1s);
    }
    ASSERT_TRUE(ended(harness, PRIVATE_PATH, harness.adapter->private_api_client, 1));
    EXPECT_FALSE(harness.adapter->private_ready);
    EXPECT_FALSE(harness.adapter->operative.get());
    for (const std::string& journal :
         {"API Private Channel is closed with reason: " + test.closed_reason, test.journal_error}) {
        if (journal.empty()) continue;
        EXPECT_TRUE(watcher->wait_for([&](const std::string& frame) {
            return has_topic(frame, ipn::adapters::Broadcast_JournalRecord::topic) &&
                   frame.find(journal) != std::string::npos;
        })) << journal;
    }

    test.mend(harness.venue);
    harness.advance(1s);
    ASSERT_TRUE(opened(harness, PRIVATE_PATH, 2));
    EXPECT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BybitSubscriptionTest,
    ::testing::Values(
        SubscriptionFault{
            "Refused",
            [](BybitVenue& venue) {
                venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
                    if (frame.path != PRIVATE_PATH ||
                        frame.text.find(R"("op":"subscribe")") == std::string::npos) {
                        return std::nullopt;
                    }
                    return R"({"success":false,"ret_msg":"error:handler not found,topic:order",)"
                           R"("conn_id":"cd8b6c1d-5a0e-4f4b-9c3e-000000000001","op":"subscribe"})";
                });
            },
            [](BybitVenue& venue) { venue.set_frame_script({}); }, 0s, "Subscription refused",
            "Private channel subscription is failed with [=Reason|error:handler not "
            "found,topic:order=]"},
        SubscriptionFault{
            "Unanswered",
            [](BybitVenue& venue) { venue.hold_subscription_answers(PRIVATE_PATH, true); },
            [](BybitVenue& venue) { venue.hold_subscription_answers(PRIVATE_PATH, false); }, 10s,
            "Login refused: no answer to the login within 10 s", ""}),
    [](const auto& info) { return info.param.name; });

TEST(BybitChannelTest, ARefusedTradeAuthReconnectsOnceAfterTenSeconds) {
    BybitHarness harness(R"("ticker": "ETHUSDT:linear")");
    harness.venue.set_auth_mode(BybitVenue::AuthMode::refuse, TRADE_PATH);
    ConsoleCapture console;
    harness.serve();
    auto& client = harness.adapter->trade_api_client;
    ASSERT_TRUE(opened(harness, TRADE_PATH, 1));
    ASSERT_TRUE(ended(harness, TRADE_PATH, client, 1));
    EXPECT_TRUE(console.contains("Trade channel authentication is failed with reason \""))
        << console.text();
    harness.advance(9900ms);
    harness.cycle(10);
    EXPECT_FALSE(harness.venue.wait_for_connections(TRADE_PATH, 2, 0ms));
    harness.advance(100ms);
    ASSERT_TRUE(opened(harness, TRADE_PATH, 2));
    harness.cycle(10);
    EXPECT_FALSE(harness.venue.wait_for_connections(TRADE_PATH, 3, 0ms));
}

}  // namespace
}  // namespace tavro::test
