#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

std::vector<std::string> targets(const OkxVenue& venue) {
    std::vector<std::string> all;
    for (const auto& request : venue.requests()) all.push_back(request.target());
    return all;
}

std::size_t requests_to(const OkxVenue& venue, const std::string& target) {
    std::size_t found = 0;
    for (const auto& request : venue.requests()) found += request.target() == target;
    return found;
}

const std::string FUTURES = "/api/v5/public/instruments?instType=FUTURES";

TEST(StartupTest, LoadsInstrumentsAccountAndClockInOrderThenRuns) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.serve();
    ConsoleCapture console;
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    std::vector<std::string> first = targets(harness.venue);
    ASSERT_GE(first.size(), 5u);
    first.resize(5);
    EXPECT_EQ(first, (std::vector<std::string>{FUTURES, "/api/v5/public/instruments?instType=SWAP",
                                               "/api/v5/public/instruments?instType=SPOT",
                                               "/api/v5/account/config", "/api/v5/public/time"}));
    for (const auto& request : harness.venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
    }
    EXPECT_EQ(harness.adapter->exchange_account.get(), "local-okx-venue");
    EXPECT_TRUE(console.contains("Server time shift: 0 ms")) << console.text();
}

// The account configuration is read for its position mode all the same, once.
TEST(StartupTest, AnAccountNameFromTheRegistryStandsAgainstTheVenuesLabel) {
    OkxHarness harness(R"("symbol_account": "from-registry")");
    harness.script_reference_data();
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    EXPECT_EQ(requests_to(harness.venue, "/api/v5/account/config"), 1u);
    EXPECT_EQ(harness.adapter->exchange_account.get(), "from-registry");
}

// An account in long/short mode is refused plainly at each try of the start-up, which goes no
// further until the account is switched to net mode.
TEST(StartupTest, ALongShortAccountIsRefusedUntilSwitchedToNetMode) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.venue.set_position_mode(OkxVenue::PositionMode::long_short);
    harness.serve();
    const auto client = harness.ready_client();
    ConsoleCapture console;
    const std::string refusal =
        "The OKX account is in long/short position mode, which the adapter does not trade: it "
        "starts once the account is switched to net mode";
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_EQ(console.occurrences(refusal), 1u) << console.text();
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) {
        return frame == ipn_frame(ipn::adapters::Broadcast_JournalRecord::topic,
                                  ipn::join_items({refusal, "2"}));
    }));
    EXPECT_EQ(requests_to(harness.venue, "/api/v5/public/time"), 0u);

    harness.advance(std::chrono::seconds(10));
    harness.cycle();
    EXPECT_EQ(requests_to(harness.venue, "/api/v5/account/config"), 2u);
    EXPECT_EQ(console.occurrences(refusal), 2u) << console.text();

    harness.venue.set_position_mode(OkxVenue::PositionMode::net);
    harness.advance(std::chrono::seconds(10));
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    EXPECT_EQ(requests_to(harness.venue, "/api/v5/account/config"), 3u);
    EXPECT_EQ(console.occurrences(refusal), 2u);
}

TEST(StartupTest, AReadyClientGetsTheInstrumentsAndTheMaskedAnnouncement) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    const auto client = harness.ready_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETH-USD-SWAP:inverse", "BTC-USDT-SWAP:linear",
                                 "BTC-USD-241227:inverse", "ETH-USDT:spot", "ETH-USDC:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }
    const std::vector<std::pair<std::uint16_t, std::string>> announced{
        {ipn::adapters::Broadcast_SymbolApiKey::topic, "test&#215;-key"},
        {ipn::adapters::Broadcast_SymbolApiSecret::topic, "test&#215;cret"},
        {ipn::adapters::Broadcast_SymbolApiPassphrase::topic, "test&#215;rase"},
        {ipn::adapters::Broadcast_EG_RestApiAddress::topic, harness.venue.rest_address()},
        {ipn::adapters::Broadcast_EG_WSApiPublicAddress::topic, harness.venue.public_address()},
        {ipn::adapters::Broadcast_EG_WSApiPrivateAddress::topic, harness.venue.private_address()}};
    std::vector<std::string> expected;
    for (const auto& [topic, text] : announced) expected.push_back(ipn_frame(topic, text));
    ASSERT_TRUE(
        client->wait_for([&](const std::string& frame) { return frame == expected.back(); }));
    std::vector<std::string> received;
    for (const auto& frame : client->frames()) {
        for (const auto& [topic, text] : announced) {
            if (has_topic(frame, topic)) received.push_back(frame);
        }
    }
    EXPECT_EQ(received, expected);
}

// The announcement belongs to the snapshot of the client that asked for it: a second client gets
// it, and the first does not hear it again.
TEST(StartupTest, ASecondClientsAnnouncementReachesItAlone) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    const std::string last = ipn_frame(ipn::adapters::Broadcast_EG_WSApiPrivateAddress::topic,
                                       harness.venue.private_address());
    const auto is_last = [&](const std::string& frame) { return frame == last; };
    const auto first = harness.ready_client();
    ASSERT_TRUE(first->wait_for(is_last));
    const auto second = harness.ready_client();
    ASSERT_TRUE(second->wait_for(is_last));

    // Broadcast after the second snapshot was sent: the first client has what it was sent then.
    harness.adapter->notify_journal_message("marker");
    ASSERT_TRUE(first->wait_for([](const std::string& frame) {
        return has_topic(frame, ipn::adapters::Broadcast_JournalRecord::topic) &&
               payload_of(frame).rfind("marker", 0) == 0;
    }));
    for (const auto topic : {ipn::adapters::Broadcast_SymbolApiKey::topic,
                             ipn::adapters::Broadcast_EG_WSApiPrivateAddress::topic}) {
        EXPECT_EQ(first->count([&](const std::string& frame) { return has_topic(frame, topic); }),
                  1u);
    }
}

TEST(StartupTest, WithoutTickerOrChannelClientsAreShownTheInstrumentAndChannelInUse) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::running; }));
    const auto client = harness.ready_client();
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return frame ==
               ipn_frame(ipn::adapters::Broadcast_Instrument::topic, "ETH-USD-SWAP:inverse");
    }));
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return frame == ipn_frame(ipn::adapters::Broadcast_OrderbookChannel::topic, "books5");
    }));
}

struct FailureCase {
    std::string name;
    // The venue's answer to the first instruments request.
    OkxRestReply reply;
    // What the console says about the try.
    std::string line;
};

void PrintTo(const FailureCase& value, std::ostream* os) { *os << value.name; }

class InstrumentsFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(InstrumentsFailureTest, DelaysTenSecondsAndThenTriesAgain) {
    OkxHarness harness;
    harness.script_reference_data();
    harness.venue.set_reply(FUTURES, GetParam().reply);
    harness.venue.set_reply("/api/v5/public/instruments?instType=SWAP", GetParam().reply);
    harness.venue.set_reply("/api/v5/public/instruments?instType=SPOT", GetParam().reply);
    harness.serve();
    ConsoleCapture console;
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_EQ(requests_to(harness.venue, FUTURES), 1u) << "no retry before the delay ends";
    EXPECT_EQ(console.occurrences(GetParam().line), 1u) << console.text();

    harness.advance(std::chrono::seconds(9));
    harness.cycle(5);
    EXPECT_EQ(requests_to(harness.venue, FUTURES), 1u);
    harness.advance(std::chrono::seconds(1));
    harness.cycle();
    EXPECT_EQ(requests_to(harness.venue, FUTURES), 2u);
    EXPECT_EQ(console.occurrences(GetParam().line), 2u) << console.text();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, InstrumentsFailureTest,
    ::testing::Values(FailureCase{"ErrorReply", OkxRestReply::error("50011", "Too Many Requests"),
                                  "Instruments list not loaded: code 50011: Too Many Requests"},
                      FailureCase{"Garbage", OkxRestReply::raw(200, "<html>busy</html>"),
                                  "Failed to load reference data from the exchange"},
                      FailureCase{"ServerError", OkxRestReply::raw(500, "Internal Server Error"),
                                  "Failed to load reference data from the exchange"},
                      FailureCase{"Dropped", OkxRestReply::dropped(),
                                  "Instruments list not loaded: transport failure"}),
    [](const auto& info) { return info.param.name; });

TEST(StartupFailureTest, ACredentialThatIsNoTextStopsTheConstruction) {
    for (const std::string key : {"api_key", "api_secret", "api_passphrase"}) {
        try {
            OkxHarness harness('"' + key + R"(": 5)");
            ADD_FAILURE() << key << " accepted";
        } catch (const tavro::exception& e) {
            EXPECT_NE(std::string(e.what()).find('"' + key + '"'), std::string::npos) << e.what();
        }
    }
}

TEST(StartupFailureTest, ARefusedKeyPrintsTheVenueCodeAndMessageOncePerTry) {
    OkxHarness harness(R"("api_key": "refused-key")");
    harness.script_reference_data();
    harness.serve();
    ConsoleCapture console;
    const std::string line = "Instruments list not loaded: code 50111: Invalid OK-ACCESS-KEY";
    harness.cycle(20);
    EXPECT_EQ(console.occurrences(line), 1u) << console.text();
    EXPECT_EQ(harness.venue.requests().size(), 3u);
    harness.advance(std::chrono::seconds(10));
    harness.cycle(20);
    EXPECT_EQ(console.occurrences(line), 2u) << console.text();
    EXPECT_EQ(harness.venue.requests().size(), 6u);
}

struct LaterFailureCase {
    std::string name;
    std::string path;
    std::string line;
};

void PrintTo(const LaterFailureCase& value, std::ostream* os) { *os << value.name; }

class LaterStartupFailureTest : public ::testing::TestWithParam<LaterFailureCase> {};

TEST_P(LaterStartupFailureTest, AnAnswerWithoutResultIsReportedAndDelayed) {
    const LaterFailureCase& c = GetParam();
    OkxHarness harness;
    harness.script_reference_data();
    harness.venue.set_rest_script(nullptr);
    harness.venue.reply_error(c.path, "50001", "Service temporarily unavailable");
    harness.serve();
    ConsoleCapture console;
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state.load(), State::delay);
    EXPECT_EQ(requests_to(harness.venue, c.path), 1u);
    EXPECT_EQ(console.occurrences(c.line + ": code 50001: Service temporarily unavailable"), 1u)
        << console.text();
    EXPECT_FALSE(console.contains("Server time shift: -666 ms"));
    harness.advance(std::chrono::seconds(10));
    harness.cycle();
    EXPECT_EQ(requests_to(harness.venue, c.path), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, LaterStartupFailureTest,
                         ::testing::Values(LaterFailureCase{"Account", "/api/v5/account/config",
                                                            "User profile not loaded"},
                                           LaterFailureCase{"Clock", "/api/v5/public/time",
                                                            "Server time not fetched"}),
                         [](const auto& info) { return info.param.name; });

TEST(StartupFailureTest, StopEndsTheWorkerWhileTheVenueHangs) {
    OkxHarness harness;
    harness.adapter->rest_total_timeout = std::chrono::milliseconds(500);
    harness.venue.set_reply(FUTURES, OkxRestReply::hanging());
    ConsoleCapture console;
    harness.adapter->run();
    ASSERT_TRUE(harness.venue.wait_for_request("/api/v5/public/instruments").has_value());
    auto stopped = std::async(std::launch::async, [&] { harness.adapter->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    stopped.get();
    EXPECT_EQ(harness.adapter->state.load(), State::stopped);
    EXPECT_TRUE(console.contains("timed out")) << console.text();
    harness.venue.release_hanging_requests();
}

}  // namespace
}  // namespace tavro::test
