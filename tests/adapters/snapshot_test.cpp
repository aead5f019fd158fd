/*
 * Checks the run of frames that brings a client up to date with a server: which topics it holds,
 * in what order and with what payloads. A fixture fills a server before it serves; a client then
 * waits for the "#1" frame, sends frame 2 to say it is ready, and receives fields, lists, orders
 * and fills, closed by the operative flag. The same run goes out to connected clients when the
 * flag rises, but without the fills. The later tests put orders in different stages of life and
 * run worker cycles between steps, to fix which orders are still sent after a purge or after a gap
 * in operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;

// One frame the client must receive; its position in the list is part of the expectation.
struct Expected {
    std::uint16_t topic;
    std::string payload;
};

// An adapter that knows something of everything a snapshot carries.
class Snapshot : public ::testing::Test {
protected:
    // Everything is set before serve(), so no client hears these values as single changes and they
    // can reach one through the snapshot alone. Fields left out here are expected as "nan", which
    // tells an unknown value from a zero. The channel and the ticker come from the registry
    // document.
    Snapshot() : harness(R"({"channel":"books5","ticker":"BTC-USDT"})") {
        auto& venue = *harness.venue;
        venue.letter.set(Letter::B);
        venue.moving_enabled.set(true);
        venue.moving_chase_dwell_time.set(std::chrono::milliseconds(1500));
        venue.moving_chase_slip_threshold.set(Server::RpsAmount(2.5));
        venue.unit_id.set(3);
        venue.exchange.set(Exchange::okx);
        venue.exchange_account.set("acc");
        venue.account_mode.set(AccountMode{2});
        venue.contract_size.set(AssetAmount(0.01));
        venue.upl_mark.set(AssetAmount(12.5));
        venue.position.set(Server::ContractQuantity(-3));
        venue.entry_price.set(Server::UsdAmount(41006.8));
        venue.mark_price.set(41006.5);
        venue.max_price.set(42000);
        venue.min_price.set(40000);
        venue.margin_ratio.set(Server::PercentAmount(0.5));
        venue.tick_size.set(0.1);
        venue.fee_taker.set(Server::PercentAmount(0.05));
        {
            // The handle lives in its own block, so access to the map is given back before the
            // next part of the server is touched. USDT goes in before BTC, while the payload must
            // list BTC first.
            auto wallets = venue.wallets.acquire();
            (*wallets)["USDT"] = AssetAmount(100);
            (*wallets)["BTC"] = AssetAmount(0.5);
            venue.wallets.valid = true;
        }
        {
            auto marks = venue.equity_marks.acquire();
            (*marks)["BTC"] = AssetAmount(0.5);
        }
        // Kept in the fixture as well, because the expected instrument list is built from this
        // object's own dump.
        instrument = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1.0,
                                                  ContractType::linear, "USDT");
        {
            std::lock_guard lock(venue.instruments_mutex);
            venue.instruments.insert(instrument);
        }
        // Given in the opposite order to the payload, where "books" comes before "books5".
        venue.channels = {{"books5", "5 levels"}, {"books", "400 levels"}};
        // Price 101 is the lone ask and price 100 the lone bid, so the encoded book has exactly
        // two entries, the ask first.
        venue.orderbook.asks[101] = {101, 1, 1};
        venue.orderbook.bids[100] = {100, 2, 3};
        for (const char* id : {"O1", "O2"}) {
            auto order = std::make_shared<Order>();
            order->internal_order_id = InternalOrderID(id);
            order->price = AssetAmount(100);
            venue.add_order(order);
        }
        // Marks are summed by currency. The first key is the id of the instrument above, whose
        // currency is USDT, so 1.5 joins the 2 set for USDT directly and the payload reads
        // {"USDT":3.5}.
        venue.set_upl_mark("BTC-USDT:linear", AssetAmount(1.5));
        venue.set_upl_mark("USDT", AssetAmount(2));
        venue.set_avl("BTC", AssetAmount(0.25));
        venue.set_core_address("wss://core");
        venue.set_core_id("core-7");
        // Reported in reverse, since fills are kept by symbol and id: t1 must be sent before t2
        // whatever order they arrived in.
        for (const char* id : {"t2", "t1"}) {
            statistics::Trade trade;
            trade.id = id;
            trade.symbol = "BTC-USDT";
            venue.notify_order_trade(trade);
        }
        // The second token amount is left unset on purpose. The payload must then show 42,
        // 0.00000001, nan, 0.50000000 and 0.00000000, with the smallest amount kept at eight
        // decimals and the zero fee distinct from the unknown one.
        venue.position_id.set(42);
        venue.position_token0.set(AssetAmount(0.00000001));
        venue.position_fee0.set(AssetAmount(0.5));
        venue.position_fee1.set(AssetAmount(0));
    }

    // Constructed before the constructor's body runs, which is why the body can already fill the
    // server.
    AdapterHarness harness;
    std::shared_ptr<Instrument> instrument;
};

TEST_F(Snapshot, AReadyClientGetsEveryFieldAndListInOrderAndTheOperativeFlagLast) {
    harness.serve();
    test::IpnTestClient client(harness.port);
    ASSERT_TRUE(
        client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }));
    // The number of frames up to and including "#1"; the snapshot starts at this index.
    std::size_t greeting = client.frames().size();
    // Tells the server that the client is ready, and so sets off the snapshot. The operative flag
    // is its last frame, so waiting for that topic means the rest has arrived.
    client.send(test::ipn_frame(2));
    ASSERT_TRUE(client.wait_for_topic(events::Broadcast_ExchangeOperative::topic));

    auto& venue = *harness.venue;
    std::vector<Expected> expected = {
        {events::Broadcast_Letter::topic, "2"},
        {events::Broadcast_MovingEnabled::topic, "1"},
        {events::Broadcast_MovingMethod::topic, "1"},
        {events::Broadcast_MovingChaseEnabled::topic, "0"},
        {events::Broadcast_MovingChaseDwellTime::topic, "1500"},
        {events::Broadcast_MovingChaseSlipThreshold::topic, "2.50000000"},
        {events::Broadcast_UnitID::topic, "3.000000"},
        {events::Broadcast_ExchangeCode::topic, "1"},
        {events::Broadcast_ExchangeAccount::topic, "acc"},
        {events::Broadcast_AccountMode::topic, "2"},
        {events::Broadcast_CS::topic, "0.01000000"},
        {events::Broadcast_UPL_Best::topic, "nan"},
        {events::Broadcast_UPL_Mark::topic, "12.50000000"},
        {events::Broadcast_Equity_Mark::topic, "nan"},
        {events::Broadcast_Wallet::topic, "nan"},
        {events::Broadcast_AVL::topic, "nan"},
        {events::Broadcast_Position::topic, "-3.000000"},
        {events::Broadcast_EntryPrice::topic, "41006.80"},
        {events::Broadcast_LiquidationPrice::topic, "nan"},
        {events::Broadcast_IndexPrice::topic, "nan"},
        {events::Broadcast_LastPrice::topic, "nan"},
        {events::Broadcast_MarkPrice::topic, "41006.500000"},
        {events::Broadcast_OpenedPositionsQuantity::topic, "nan"},
        {events::Broadcast_MarginRatio::topic, "0.50000000"},
        {events::Broadcast_MarginHealth::topic, "nan"},
        {events::Broadcast_LotSize::topic, "nan"},
        {events::Broadcast_Leverage::topic, "nan"},
        {events::Broadcast_MaxLeverage::topic, "nan"},
        {events::Broadcast_TickSize::topic, "0.100000"},
        {events::Broadcast_BXBT::topic, "nan"},
        {events::Broadcast_FrozenMargin::topic, "nan"},
        {events::Broadcast_MaxBuyOrderQuantity::topic, "nan"},
        {events::Broadcast_MaxSellOrderQuantity::topic, "nan"},
        {events::Broadcast_FirstFundingRate::topic, "nan"},
        {events::Broadcast_SecondFundingRate::topic, "nan"},
        {events::Broadcast_AdjustedEquity::topic, "nan"},
        {events::Broadcast_WithdrawableMargin::topic, "nan"},
        {events::Broadcast_FreeMargin::topic, "nan"},
        {events::Broadcast_LockedMargin::topic, "nan"},
        {events::Broadcast_MarginEquity::topic, "nan"},
        {events::Broadcast_BaseFeePerGas::topic, "nan"},
        {events::Broadcast_FeeTaker::topic, "0.05000000"},
        {events::Broadcast_FeeMaker::topic, "nan"},
        {events::Broadcast_Wallets::topic, R"([["BTC","0.50000000"],["USDT","100.00000000"]])"},
        {events::Broadcast_EquityMarks::topic, R"({"BTC":0.5})"},
        {events::Broadcast_InstrumentsList::topic, "[" + instrument->dump().dump() + "]"},
        {events::Broadcast_OrderbookChannelsList::topic,
         items({"books\t400 levels", "books5\t5 levels"})},
        {events::Broadcast_Orderbook::topic, ""},
        {events::Broadcast_OrderInfo::topic, venue.orders.front()->dump()},
        {events::Broadcast_OrderInfo::topic, venue.orders.back()->dump()},
        {events::Broadcast_OrderbookChannel::topic, "books5"},
        {events::Broadcast_Instrument::topic, "BTC-USDT"},
        {events::Broadcast_UPL_Marks::topic, R"({"USDT":3.5})"},
        {events::Broadcast_AVLS::topic, R"({"BTC":0.25})"},
        {events::Broadcast_CoreAddress::topic, "wss://core"},
        {events::Broadcast_CoreID::topic, "core-7"},
        {events::Broadcast_OrderTrade::topic,
         venue.trades.at({"BTC-USDT", "t1"}).dump_json().dump()},
        {events::Broadcast_OrderTrade::topic,
         venue.trades.at({"BTC-USDT", "t2"}).dump_json().dump()},
        {events::Broadcast_PositionTokens::topic,
         items({"42", "0.00000001", "nan", "0.50000000", "0.00000000"})},
        {events::Broadcast_ExchangeOperative::topic, "0"},
    };

    auto frames = client.frames();
    // Equal counts rule out extra frames and keep the indexing below within bounds, so a mismatch
    // ends the test here.
    ASSERT_EQ(frames.size() - greeting, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& frame = frames[greeting + i];
        // Fatal, because one missing or misplaced frame shifts those after it and would bury the
        // first difference under many others.
        ASSERT_EQ(topic_of(frame), expected[i].topic) << "frame " << i;
        // Only the start of the payload is compared, by searching backwards from position 0. In
        // each entry 0x1F separates the fields and 0x1D ends the entry. The literals are split
        // after each escape because a hex escape takes in as many hex digits as follow: written in
        // one piece, 0x1F and the digit 1 would be read as a single, too large number.
        if (expected[i].topic == events::Broadcast_Orderbook::topic) {
            // The book's payload ends with the time it was encoded at.
            EXPECT_EQ(payload_of(frame).rfind("101.000000\x1F"
                                              "1.000000\x1F"
                                              "1\x1D"
                                              "100.000000\x1F"
                                              "2.000000\x1F"
                                              "3\x1D",
                                              0),
                      0u);
        } else {
            EXPECT_EQ(payload_of(frame), expected[i].payload) << "frame " << i;
        }
    }
    // The hook runs once for a ready client, not once for each frame or field.
    EXPECT_EQ(venue.log.count("on_adapter_client_connected"), 1u);
}

// The frames of a ready client's snapshot, from the greeting's end to the operative flag, the
// order book's left out: its payload ends with the time it was encoded at.
std::vector<std::string> snapshot_of(const test::IpnTestClient& client) {
    const auto frames = client.frames();
    auto frame = std::find_if(frames.begin(), frames.end(),
                              [](const std::string& each) { return each.rfind("#1", 0) == 0; });
    std::vector<std::string> snapshot;
    // The first test covers a list without "#1", where stepping past the end would be undefined;
    // the result is then empty. The increment in the second test skips the "#1" frame itself. The
    // flag is stored before the loop breaks, so it closes the returned list.
    while (frame != frames.end() && ++frame != frames.end()) {
        if (topic_of(*frame) != events::Broadcast_Orderbook::topic) snapshot.push_back(*frame);
        if (topic_of(*frame) == events::Broadcast_ExchangeOperative::topic) break;
    }
    return snapshot;
}

TEST_F(Snapshot, ASecondClientGetsTheSameFramesAndTheFirstNoneOfThem) {
    harness.serve();
    const auto first = harness.ready_client();
    ASSERT_TRUE(first->wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    // Declared outside the lambda so that the second client stays connected and its frames can be
    // compared afterwards.
    std::unique_ptr<test::IpnTestClient> second;
    const auto heard = harness.broadcasts_during(*first, [&] {
        second = harness.ready_client();
        EXPECT_TRUE(second->wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    });
    // The second client's snapshot goes to its own session alone; sent as a broadcast, it would
    // show up here.
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(snapshot_of(*second), snapshot_of(*first));
    EXPECT_EQ(harness.venue->log.count("on_adapter_client_connected"), 2u);
}

TEST_F(Snapshot, IsSentAgainWithoutTheFillsWhenTheAdapterBecomesOperativeWithTheFlagLast) {
    harness.serve();
    test::IpnTestClient client(harness.port);
    ASSERT_TRUE(
        client.wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }));
    std::size_t greeting = client.frames().size();
    client.send(test::ipn_frame(2));
    ASSERT_TRUE(client.wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    auto snapshot = client.frames();
    // Cuts off the greeting, leaving the snapshot to serve as the pattern for the frames sent at
    // the rise.
    snapshot.erase(snapshot.begin(), snapshot.begin() + static_cast<std::ptrdiff_t>(greeting));

    ConsoleCapture console;
    auto frames = harness.broadcasts_during(client, [&] { harness.venue->operative.set(true); });
    // An unchanged book is held back within the same millisecond, so it is left out here; every
    // client heard the fills when they were reported.
    auto topics = [](const std::vector<std::string>& list, bool fills) {
        std::vector<std::uint16_t> found;
        for (const auto& frame : list) {
            const auto topic = topic_of(frame);
            if (topic != events::Broadcast_Orderbook::topic &&
                (fills || topic != events::Broadcast_OrderTrade::topic)) {
                found.push_back(topic);
            }
        }
        return found;
    };
    // The two sides are filtered differently: fills are dropped from the snapshot but kept in the
    // new frames, so a fill sent again would make the lists differ.
    EXPECT_EQ(topics(frames, true), topics(snapshot, false));
    EXPECT_EQ(payload_of(frames.back()), "1");
    EXPECT_TRUE(console.contains("Adapter is OPERATIVE"));
    // Still one, as a rise sends the values again without treating the client as newly connected.
    EXPECT_EQ(harness.venue->log.count("on_adapter_client_connected"), 1u);
}

// Orders that ended long ago, lately, or live, mixed: after the purge, a robot that connects is
// sent every order the registry still holds, in the order they were registered.
TEST(SnapshotOfOrders, HoldsEveryOrderNotYetPurgedInTheOrderOfRegistration) {
    AdapterHarness harness;
    harness.serve();
    auto& venue = *harness.venue;
    std::vector<std::string> held;
    // Every third order, from O0 on, ended 6001 seconds ago and is due for the purge. The next
    // ended ten seconds ago and the one after is active, so the expected ids begin O1, O2, O4, O5
    // and come to 200.
    for (int i = 0; i < 300; ++i) {
        auto order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID("O" + std::to_string(i));
        // Marks the order as having nothing unsent, so a pending change is not what keeps an ended
        // order in the registry.
        order->changed = false;
        if (i % 3 == 2) {
            order->processing_state = OrderProcessingState::active;
        } else {
            order->processing_state = OrderProcessingState::finished;
            order->update_time =
                harness.clock.now() - (i % 3 == 0 ? std::chrono::seconds(6001) : 10s);
        }
        if (i % 3 != 0) held.push_back(order->internal_order_id.value);
        std::lock_guard lock(venue.orders_mutex);
        venue.orders.push_back(order);
    }
    // One pass of the worker does the purge. It has to come before the client connects, or the old
    // orders would still be in the snapshot.
    harness.cycle();

    auto client = harness.ready_client();
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    std::vector<std::string> sent;
    for (const auto& payload : payloads(client->frames(), events::Broadcast_OrderInfo::topic)) {
        // An order's payload is a JSON array whose first element is the internal order id.
        sent.push_back(nlohmann::json::parse(payload).at(0).get<std::string>());
    }
    // Comparing whole lists checks the order too: removing 100 entries from between the others
    // must not disturb the sequence of the rest.
    EXPECT_EQ(sent, held);
}

// A robot that heard every order until the fall hears the flag fall before the values the fall
// resets; at the rise it hears, before the flag, the fields and the orders the gap left live or
// changed without the worker sending them yet, but none of the ended orders it heard already,
// whether they ended before the fall or in the gap, nor its fills again.
TEST(RiseAfterAGap, SendsTheFieldsAndTheOrdersTheGapChangedBeforeTheFlag) {
    ServedAdapter served;
    auto& venue = served.venue;
    venue.operative.set(true);
    for (const auto& [id, state] : {std::pair{"ended", OrderProcessingState::finished},
                                    std::pair{"live", OrderProcessingState::active},
                                    std::pair{"ending", OrderProcessingState::active},
                                    std::pair{"ended-in-gap", OrderProcessingState::active}}) {
        auto order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID(id);
        order->processing_state = state;
        venue.add_order(order);
    }
    statistics::Trade fill;
    fill.id = "f1";
    fill.symbol = "BTC-USDT";
    venue.notify_order_trade(fill);
    venue.contract_size.set(AssetAmount(0.01));
    // Lets the worker send the four orders while the adapter is operative, so the client has heard
    // each of them before the fall.
    served.harness.cycle();

    const auto fall = served.during([&] { venue.operative.set(false); });
    ASSERT_FALSE(fall.empty());
    // The flag must lead, so that a client knows the adapter is down before it sees values such as
    // the contract size turn to "nan".
    EXPECT_EQ(fall.front(), test::ipn_frame(events::Broadcast_ExchangeOperative::topic, "0"));
    EXPECT_EQ(payloads(fall, events::Broadcast_CS::topic), std::vector<std::string>{"nan"});

    // Fills an order under the registry's lock and marks it changed, which leaves it waiting for
    // the worker to send it.
    auto end = [&](const char* id) {
        std::lock_guard lock(venue.orders_mutex);
        const auto order = venue.orders.find_to_change(InternalOrderID(id));
        order->status = OrderStatus::filled;
        order->processing_state = OrderProcessingState::filled;
        order->changed = true;
    };
    // The cycle that follows sends this ending during the gap, so the rise must leave the order
    // out.
    end("ended-in-gap");
    served.harness.cycle();
    // No cycle comes between this ending and the rise, so the client has not heard it and the rise
    // has to deliver it.
    end("ending");
    // The fall reset the field to "nan", so the same 0.01 has to be set again, and the rise must
    // carry it exactly once.
    venue.contract_size.set(AssetAmount(0.01));
    const auto rise = served.during([&] { venue.operative.set(true); });

    ASSERT_FALSE(rise.empty());
    EXPECT_EQ(rise.back(), test::ipn_frame(events::Broadcast_ExchangeOperative::topic, "1"));
    EXPECT_EQ(payloads(rise, events::Broadcast_CS::topic), std::vector<std::string>{"0.01000000"});
    std::vector<std::string> orders;
    for (const auto& payload : payloads(rise, events::Broadcast_OrderInfo::topic)) {
        orders.push_back(nlohmann::json::parse(payload).at(0).get<std::string>());
    }
    // "live" is sent because it is still active and "ending" because its change is unsent. "ended"
    // and "ended-in-gap" were both heard in their final state and stay out.
    EXPECT_EQ(orders, (std::vector<std::string>{"live", "ending"}));
    EXPECT_TRUE(payloads(rise, events::Broadcast_OrderTrade::topic).empty());
}

}  // namespace
}  // namespace tavro::adapters::testing
