#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "mexc_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/rise_frames.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

bool idle(const MexcHarness& harness) {
    return harness.adapter->wss_client.state == ipn::WebSocketClient::IDLE &&
           harness.adapter->wss_client.is_ready();
}

// Cycles until the venue has taken `count` connections in all; false when it has not.
bool connections_reach(MexcHarness& harness, std::size_t count) {
    return harness.cycle_until(
        [&] { return harness.venue.wait_for_connections(EDGE, count, 0ms); });
}

TEST(MexcFailuresTest, AFailingPriceReadIsShownAndTheConnectionGoesOnToLogIn) {
    MexcHarness harness;
    harness.venue.set_reply("/api/v1/contract/fair_price/ETH_USDT",
                            RestReply::raw(500, "<html>Internal Server Error</html>"));
    ConsoleCapture console;
    ASSERT_TRUE(harness.become_operative());
    harness.cycle();
    EXPECT_TRUE(harness.adapter->connected.get());
    EXPECT_TRUE(std::isnan(harness.adapter->mark_price.get()));
    EXPECT_DOUBLE_EQ(harness.adapter->index_price.get(),
                     harness.venue.prices("ETH_USDT").index_price);
    EXPECT_TRUE(console.contains("fetch_mark_price()")) << console.text();
    EXPECT_FALSE(harness.venue.wait_for_connections(EDGE, 2, 0ms));
}

TEST(MexcFailuresTest, ARefusedLoginClosesTheConnectionAndReopeningsAreSpaced) {
    MexcHarness harness;
    harness.venue.set_login_mode(MexcVenue::LoginMode::refuse);
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(connections_reach(harness, 1));
    ASSERT_TRUE(harness.cycle_until([&] {
        return console.contains("Login refused: Login failed") && idle(harness);
    })) << console.text();
    EXPECT_TRUE(console.contains("Authorisation FAILED!"));
    EXPECT_FALSE(harness.adapter->operative.get());
    EXPECT_FALSE(harness.adapter->connected.get());
    // One second after the first refusal, two after the second.
    harness.cycle(10);
    EXPECT_FALSE(harness.venue.wait_for_connections(EDGE, 2, 0ms));
    harness.advance(1s);
    ASSERT_TRUE(connections_reach(harness, 2));
    ASSERT_TRUE(harness.cycle_until([&] { return idle(harness); }));
    harness.advance(1s);
    harness.cycle(10);
    EXPECT_FALSE(harness.venue.wait_for_connections(EDGE, 3, 0ms));
    harness.advance(1s);
    ASSERT_TRUE(connections_reach(harness, 3));
    ASSERT_TRUE(harness.cycle_until([&] { return idle(harness); }));
    harness.venue.set_login_mode(MexcVenue::LoginMode::check);
    harness.advance(4s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    // A login accepted at last starts the pauses over: one second after the next refusal.
    harness.venue.set_login_mode(MexcVenue::LoginMode::refuse);
    harness.venue.close_connections(EDGE);
    ASSERT_TRUE(connections_reach(harness, 5));
    ASSERT_TRUE(harness.cycle_until([&] { return idle(harness); }));
    harness.advance(1s);
    EXPECT_TRUE(connections_reach(harness, 6));
}

TEST(MexcFailuresTest, ALoginLeftUnansweredForTenSecondsClosesTheConnection) {
    MexcHarness harness;
    harness.venue.set_login_mode(MexcVenue::LoginMode::ignore);
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto frames = harness.frames();
        return !frames.empty() && frames.back().find("\"login\"") != std::string::npos;
    }));
    harness.advance(9s);
    harness.cycle(10);
    EXPECT_TRUE(harness.adapter->connected.get());
    harness.advance(1s);
    ASSERT_TRUE(harness.cycle_until([&] { return idle(harness); }));
    EXPECT_TRUE(console.contains("Login refused: no answer to the login within 10 s"))
        << console.text();
    EXPECT_FALSE(harness.adapter->connected.get());
}

TEST(MexcFailuresTest, InvalidJsonEndsTheConnectionWhichOpensSubscribesSnapshotsAndLogsInAgain) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ASSERT_FALSE(harness.asks().empty());
    for (const std::string& text :
         {std::string("{\"channel\":\"push.depth\""),
          std::string(R"({"channel":"push.fair.price","data":{"price":"x"},"ts":1})"),
          std::string(R"({"channel":"rs.error"})")}) {
        const std::size_t before = harness.venue.frames(EDGE).size();
        ASSERT_EQ(harness.venue.push(EDGE, text), 1u) << text;
        // The operative flag falls after the connected one.
        ASSERT_TRUE(harness.cycle_until([&] {
            return !harness.adapter->connected.get() && !harness.adapter->operative.get();
        })) << text;
        // The book of the ended connection is not kept.
        EXPECT_TRUE(harness.asks().empty()) << text;
        ASSERT_TRUE(harness.cycle_until([&] {
            return harness.adapter->operative.get() &&
                   harness.venue.frames(EDGE).size() >= before + 5;
        })) << text;
        const auto frames = harness.venue.frames(EDGE);
        EXPECT_EQ(frames[before].text, R"({"method":"sub.depth","param":{"symbol":"ETH_USDT"}})");
        EXPECT_NE(frames[before + 4].text.find(R"("method":"login")"), std::string::npos);
        EXPECT_FALSE(harness.asks().empty()) << text;
    }
    EXPECT_EQ(harness.requests_of("/api/v1/contract/depth/ETH_USDT"), 4u);
}

// A robot sizes its first order at the rise: the sizes, which the drop returned to unset, come
// before the flag.
TEST(MexcFailuresTest, TheInstrumentsSizesComeBeforeTheRiseAfterAReconnect) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    const auto client = harness.snapshot_client();
    ASSERT_TRUE(harness.drop_and_rise(EDGE));
    EXPECT_EQ(unset_at_rise(*client, {ipn::adapters::Broadcast_CS::topic,
                                      ipn::adapters::Broadcast_TickSize::topic,
                                      ipn::adapters::Broadcast_LotSize::topic}),
              std::vector<std::string>{});
}

TEST(MexcFailuresTest, OrdersAreRefusedWithTheirReasonAndOtherCommandsAreNotSupported) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    adapters::MexcServer& adapter = *harness.adapter;
    place_order(adapter, "mexc-order-1", "ETH_USDT:linear", {});
    std::shared_ptr<Order> order;
    ASSERT_TRUE(harness.cycle_until([&] {
        order = adapter.get_order(InternalOrderID("mexc-order-1"), false);
        return order && order->status == OrderStatus::rejected;
    }));
    EXPECT_EQ(order->note, "Order entry is not supported on this venue");

    auto swap = std::make_shared<blockchain::SwapTaskOnServer>();
    adapter.blockchain_swap_proc(swap);
    EXPECT_EQ(swap->result, BlockchainTaskResult::failed);
    EXPECT_EQ(swap->note, "Not supported on this venue");
    auto remove = std::make_shared<blockchain::RemoveTask>();
    adapter.blockchain_remove_proc(remove);
    EXPECT_EQ(remove->result, BlockchainTaskResult::failed);
    ConsoleCapture console;
    adapter.cancel_all_orders_proc();
    adapter.close_all_positions_proc(uid(7));
    EXPECT_TRUE(console.contains("Cancel all orders: Not supported on this venue"));
    EXPECT_TRUE(console.contains("Close all positions: Not supported on this venue"));
    EXPECT_FALSE(adapter.set_leverage_proc(10));
    // The one channel offered, and no change of it.
    adapter.set_orderbook_channel("books20");
    EXPECT_EQ(adapter.get_orderbook_channels(),
              (std::map<std::string, std::string>{{"books5", "Snapshot 5L x 200ms"}}));
    EXPECT_NE(adapter.registry->get_string("channel", ""), "books20");
}

TEST(MexcFailuresTest, AnInstrumentChangeReopensOnTheNewContract) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    harness.adapter->set_instrument("BTC_USD:inverse");
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.venue.wait_for_subscription("depth", "BTC_USD", 0ms); }));
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    const auto instrument = harness.adapter->instrument.load();
    ASSERT_TRUE(instrument);
    EXPECT_EQ(instrument->id, "BTC_USD:inverse");
    EXPECT_EQ(harness.requests_of("/api/v1/contract/depth/BTC_USD"), 1u);
}

TEST(MexcFailuresTest, ShutdownClosesTheConnectionAndStopsOnceItHasEnded) {
    MexcHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ConsoleCapture console;
    harness.adapter->state = State::shutdown;
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->state == State::stopped; }));
    EXPECT_TRUE(console.contains("Adapter is shutting down"));
    EXPECT_FALSE(harness.adapter->connected.get());
}

}  // namespace
}  // namespace tavro::test
