#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/mexc/signing.hpp"
#include "adapters/venue_numbers.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "mexc_fixture.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

const std::string CONTRACTS = "/api/v1/contract/detail/country";
const std::string KEY_INFO = "/api/v3/apiKeyInfo";

bool running(const MexcHarness& harness) { return harness.adapter->state == State::running; }

std::string milliseconds(std::chrono::system_clock::time_point time) {
    return std::to_string(adapters::timestamp_milliseconds(time));
}

// The targets of the accepted requests that are not account polls, in order.
std::vector<std::string> public_targets(const MexcHarness& harness) {
    std::vector<std::string> targets;
    for (const auto& request : harness.venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target() << " " << request.refusal_code;
        if (request.path.starts_with("/api/v1/private/")) continue;
        targets.push_back(request.target());
    }
    return targets;
}

TEST(MexcStartupTest, LoadsContractsAndKeyNoteThenOpensSubscribesSnapshotsReadsPricesAndLogsIn) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    // The opening makes the price reads due; the worker's next step makes them.
    harness.cycle();
    const MexcCredentials& credentials = harness.venue.credentials();
    const std::string time = milliseconds(harness.now());

    const std::vector<std::string> targets = public_targets(harness);
    ASSERT_EQ(targets.size(), 6u);
    EXPECT_EQ(targets[0], CONTRACTS);
    const std::string key_query = "accessKey=" + credentials.api_key + "&timestamp=" + time;
    EXPECT_EQ(targets[1], KEY_INFO + "?" + key_query +
                              "&signature=" + mexc_signature(credentials.api_secret, key_query));
    EXPECT_EQ(
        std::vector<std::string>(targets.begin() + 2, targets.end()),
        (std::vector<std::string>{
            "/api/v1/contract/depth/ETH_USDT", "/api/v1/contract/fair_price/ETH_USDT",
            "/api/v1/contract/index_price/ETH_USDT", "/api/v1/contract/ticker?symbol=ETH_USDT"}));
    // An unsigned contract request names no key but is signed all the same.
    const auto list = harness.venue.wait_for_request(CONTRACTS);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->header("ApiKey"), "");
    EXPECT_EQ(list->header("Request-Time"), time);
    EXPECT_EQ(list->header("Signature"),
              mexc_signature(credentials.api_secret, credentials.api_key + time));
    const auto key_info = harness.venue.wait_for_request(KEY_INFO);
    ASSERT_TRUE(key_info);
    EXPECT_EQ(key_info->header("X-MEXC-APIKEY"), credentials.api_key);

    // The four subscriptions in order, then the login.
    const std::vector<std::string> frames = harness.frames();
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(frames.begin(), frames.begin() + 5),
        (std::vector<std::string>{
            R"({"method":"sub.depth","param":{"symbol":"ETH_USDT"}})",
            R"({"method":"sub.index.price","param":{"symbol":"ETH_USDT"}})",
            R"({"method":"sub.fair.price","param":{"symbol":"ETH_USDT"}})",
            R"({"method":"sub.deal","param":{"symbol":"ETH_USDT"}})",
            R"({"method":"login","param":{"apiKey":")" + credentials.api_key + R"(","reqTime":")" +
                time + R"(","signature":")" +
                mexc_signature(credentials.api_secret, credentials.api_key + time) + R"("}})"}));
    EXPECT_TRUE(harness.venue.wait_for_logins(1));

    adapters::MexcServer& adapter = *harness.adapter;
    EXPECT_EQ(adapter.exchange_account.get(), "local-mexc-venue");
    EXPECT_TRUE(adapter.connected.get());
    const MexcPrices prices = harness.venue.prices("ETH_USDT");
    EXPECT_DOUBLE_EQ(adapter.mark_price.get(), prices.fair_price);
    EXPECT_DOUBLE_EQ(adapter.index_price.get(), prices.index_price);
    EXPECT_DOUBLE_EQ(adapter.last_price.get(), prices.last_price);
    // The book is the venue's snapshot.
    const MexcBook book = harness.venue.book("ETH_USDT");
    EXPECT_EQ(harness.asks().size(), book.asks.size());
    EXPECT_EQ(harness.bids().size(), book.bids.size());
    ASSERT_FALSE(harness.asks().empty());
    EXPECT_DOUBLE_EQ(harness.asks().front().price, book.asks.front().price);
    EXPECT_DOUBLE_EQ(harness.asks().front().size, book.asks.front().vol);
    {
        std::lock_guard lock(adapter.orderbook_mutex);
        EXPECT_EQ(adapter.orderbook.version, book.version);
    }
    const auto instrument = adapter.instrument.load();
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, "ETH_USDT:linear");
    EXPECT_DOUBLE_EQ(adapter.tick_size.get(), instrument->tick_size);
    EXPECT_DOUBLE_EQ(adapter.contract_size.get().value, instrument->contract_value);
    // The logged-in connection makes both account polls due at once.
    EXPECT_TRUE(harness.cycle_until([&] {
        return harness.requests_of("/api/v1/private/position/open_positions?symbol=ETH_USDT") > 0;
    }));
}

TEST(MexcStartupTest, ListsTheVenuesLinearAndInverseContracts) {
    MexcHarness harness;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    for (const auto& [id, type] : {std::pair{"ETH_USDT:linear", ContractType::linear},
                                   std::pair{"BTC_USDT:linear", ContractType::linear},
                                   std::pair{"ETH_USD:inverse", ContractType::inverse},
                                   std::pair{"BTC_USD:inverse", ContractType::inverse}}) {
        const auto instrument = harness.adapter->get_instrument(id);
        ASSERT_TRUE(instrument) << id;
        EXPECT_EQ(instrument->contract_type, type) << id;
    }
    const auto client = harness.ready_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic);
    ASSERT_TRUE(list.has_value());
    EXPECT_NE(list->find("ETH_USD:inverse"), std::string::npos);
}

TEST(MexcStartupTest, AnAccountNameFromTheRegistrySkipsTheKeyRequest) {
    MexcHarness harness(R"("symbol_account": "from-registry")");
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return running(harness); }));
    for (const auto& request : harness.venue.requests()) EXPECT_NE(request.path, KEY_INFO);
    EXPECT_EQ(harness.adapter->exchange_account.get(), "from-registry");
}

TEST(MexcStartupTest, WithoutAnApiKeyTheAccountNameFailsWithoutARequestAndStartUpWaits) {
    MexcHarness harness(R"("api_key": "")");
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::delay; }));
    EXPECT_TRUE(harness.cycle_until([&] {
        return console.text().find("No API Key set in configuration file") != std::string::npos;
    }));
    for (const auto& request : harness.venue.requests()) EXPECT_NE(request.path, KEY_INFO);
    harness.cycle(20);
    EXPECT_EQ(harness.adapter->state, State::delay);
}

TEST(MexcStartupTest, AFailedContractLoadLeavesNoInstrumentAndNamesTheStepTwice) {
    MexcHarness harness;
    harness.venue.reply_error("/api/v1/contract/detail/country", 500, "System busy");
    adapters::MexcServer& adapter = *harness.adapter;
    try {
        adapter.worker_thread_startup_proc();
        ADD_FAILURE() << "the load did not fail";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "System busy");
        ASSERT_GE(e.stacktrace.size(), 2u);
        EXPECT_EQ(e.stacktrace[e.stacktrace.size() - 1],
                  "tavro::adapters::MexcServer::worker_thread_startup_proc()");
        EXPECT_EQ(e.stacktrace[e.stacktrace.size() - 2],
                  "tavro::adapters::MexcServer::worker_thread_startup_proc()");
    }
    EXPECT_EQ(adapter.state, State::delay);
    std::lock_guard lock(adapter.instruments_mutex);
    EXPECT_TRUE(adapter.instruments.empty());
}

TEST(MexcStartupTest, AnAddressOverrideThatIsNoTextStopsTheStart) {
    for (const std::string members :
         {R"("EG_rest_api": 5)", R"("EG_websocket_private_api": {"host": "x"})"}) {
        EXPECT_THROW(MexcHarness harness(members), tavro::exception) << members;
    }
}

TEST(MexcStartupTest, AKeepAliveGoesOutFifteenSecondsAfterTheOpeningAndEveryFifteenAfter) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    EXPECT_EQ(harness.sent(PING), 0u);
    harness.advance(14s);
    harness.cycle(10);
    EXPECT_EQ(harness.sent(PING), 0u);
    harness.advance(1s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.sent(PING) == 1; }));
    harness.advance(14s);
    harness.cycle(10);
    EXPECT_EQ(harness.sent(PING), 1u);
    harness.advance(1s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.sent(PING) == 2; }));
    harness.cycle(10);
    EXPECT_EQ(harness.sent(PING), 2u);
    // The venue's "pong" is no failure.
    EXPECT_TRUE(harness.adapter->operative.get());
}

// The connection's thread reads frames rather than waits for the venue's REST answers: the login
// goes out, and is answered, while the price reads of the opening hang.
TEST(MexcStartupTest, HangingPriceReadsHoldNeitherTheLoginNorTheConnection) {
    MexcHarness harness;
    std::atomic<bool> hang = true;
    harness.venue.set_rest_script([&](const RestRequest& request) -> std::optional<RestReply> {
        const bool price = request.path.starts_with("/api/v1/contract/fair_price/") ||
                           request.path.starts_with("/api/v1/contract/index_price/") ||
                           request.path == "/api/v1/contract/ticker";
        if (hang && price) return RestReply::hanging();
        return std::nullopt;
    });
    harness.serve();
    // The worker's cycles run beside the test, as the product runs them: one waits in a read.
    std::atomic<bool> stop = false;
    std::thread worker([&] {
        while (!stop) {
            harness.cycle();
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_TRUE(eventually([&] { return harness.adapter->operative.get(); }));
    EXPECT_TRUE(harness.venue.wait_for_request("/api/v1/contract/fair_price/ETH_USDT"));
    harness.venue.push_fair_price("ETH_USDT", 1234, field_time(1h));
    EXPECT_TRUE(eventually([&] { return harness.adapter->mark_price.get() == 1234; }))
        << "the connection reads pushes while a read hangs";
    stop = true;
    hang = false;
    harness.venue.release_hanging_requests();
    worker.join();
}

TEST(MexcStartupTest, ATickerOfNoContractOpensAndLogsInWithoutMarketData) {
    MexcHarness harness(R"("ticker": "NOPE_USDT:linear")");
    ASSERT_TRUE(harness.become_operative());
    EXPECT_TRUE(harness.adapter->connected.get());
    EXPECT_FALSE(harness.adapter->instrument.load());
    for (const std::string& frame : harness.frames()) {
        EXPECT_EQ(frame.find("\"sub."), std::string::npos) << frame;
    }
    EXPECT_EQ(public_targets(harness).size(), 2u);
    harness.cycle(3);
    EXPECT_TRUE(std::isnan(harness.adapter->upl_best.get().value));
}

}  // namespace
}  // namespace tavro::test
