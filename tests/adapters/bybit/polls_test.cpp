#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "bybit_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/broadcast_markers.hpp"
#include "support/waits.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {
namespace {

using State = adapters::Server::WorkingThreadState;

const std::string WALLET = "/v5/account/wallet-balance";
const std::string WALLET_TARGET = WALLET + "?accountType=UNIFIED";
const std::string POSITIONS = "/v5/position/list";
const std::string POSITIONS_TARGET = POSITIONS + "?category=linear&symbol=ETHUSDT";

// A linear instrument selected, a wallet of two coins and a short position.
class BybitPollTest : public ::testing::Test {
protected:
    BybitPollTest() : harness(R"("ticker": "ETHUSDT:linear")") {
        harness.venue.set_wallet(
            {"25000", "9000", {{"USDT", "10000", "10100"}, {"BTC", "0.5", "0.6"}}});
        BybitPosition position;
        position.symbol = "ETHUSDT";
        position.side = "Sell";
        position.size = "0.5";
        position.avg_price = "";
        position.liq_price = "";
        position.unrealised_pnl = "12.5";
        harness.venue.set_positions({position});
        harness.serve();
    }

    // Cycles until both polls have been made `count` times in all and have done with the answers.
    bool polled(std::size_t count) {
        return harness.cycle_until([&] {
            return harness.requests_of(WALLET_TARGET) >= count &&
                   harness.requests_of(POSITIONS_TARGET) >= count &&
                   harness.adapter->poll_thread.idle();
        });
    }

    // With both polls made `made` times, the next come exactly 5 s after the last began.
    void expect_next_polls_after_five_seconds(std::size_t made) {
        harness.advance(4900ms);
        harness.cycle(20);
        EXPECT_EQ(harness.requests_of(WALLET_TARGET), made);
        EXPECT_EQ(harness.requests_of(POSITIONS_TARGET), made);
        harness.advance(100ms);
        ASSERT_TRUE(polled(made + 1));
    }

    std::map<std::string, double> values(adapters::AmountMapField& field) {
        std::lock_guard lock(field.mutex);
        std::map<std::string, double> values;
        for (const auto& [coin, amount] : field.values) values[coin] = amount.value;
        return values;
    }

    void expect_first_poll() {
        auto& adapter = *harness.adapter;
        EXPECT_DOUBLE_EQ(adapter.avl.get().value, 9000);
        EXPECT_DOUBLE_EQ(adapter.wallet.get().value, 10000);
        EXPECT_DOUBLE_EQ(adapter.eq_mark.get().value, 10100);
        EXPECT_EQ(values(adapter.wallets),
                  (std::map<std::string, double>{{"BTC", 0.5}, {"USDT", 10000}}));
        EXPECT_EQ(values(adapter.equity_marks),
                  (std::map<std::string, double>{{"BTC", 0.6}, {"USDT", 10100}}));
        EXPECT_DOUBLE_EQ(adapter.position.get().value, -0.5);
        EXPECT_DOUBLE_EQ(adapter.entry_price.get().value, 0);
        EXPECT_TRUE(std::isnan(adapter.liquidation_price.get().value));
        EXPECT_DOUBLE_EQ(adapter.upl_mark.get().value, 12.5);
        EXPECT_DOUBLE_EQ(adapter.opened_pos_qty.get(), 1);
    }

    // Read by the venue's script: declared before the venue, which it outlives.
    std::atomic<bool> answers_held = false;
    BybitHarness harness;
};

TEST_F(BybitPollTest, TheFirstPollsFillTheAccountAndPositionFields) {
    ASSERT_TRUE(polled(1));
    expect_first_poll();
    EXPECT_TRUE(harness.adapter->wallets.valid);
}

TEST_F(BybitPollTest, EachPollRunsAtMostOnceInFiveSeconds) {
    ASSERT_TRUE(polled(1));
    harness.cycle(20);
    EXPECT_EQ(harness.requests_of(WALLET_TARGET), 1u);
    EXPECT_EQ(harness.requests_of(POSITIONS_TARGET), 1u);
    expect_next_polls_after_five_seconds(1);
    harness.cycle(20);
    EXPECT_EQ(harness.requests_of(WALLET_TARGET), 2u);
    EXPECT_EQ(harness.requests_of(POSITIONS_TARGET), 2u);
}

// The venue holds every REST answer back: the wallet poll waits for its answer on the poll thread
// while a placement goes to the venue and its acceptance reaches the robot. Once the venue answers
// again, the polls go on at their pause and their answers reach the fields.
TEST_F(BybitPollTest, APlacementIsAcceptedWhileAPollWaitsForTheVenue) {
    harness.venue.enable_order_stream(true);
    harness.adapter->rest.timeouts = {60s, 60s};
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(polled(1));
    const auto client = harness.ready_client();
    harness.settle_polls = false;
    harness.venue.set_rest_script([this](const RestRequest&) -> std::optional<RestReply> {
        if (answers_held) return RestReply::hanging();
        return std::nullopt;
    });
    answers_held = true;
    harness.advance(5s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.requests_of(WALLET_TARGET) == 2; }));

    place_order(*harness.adapter, "A1", "ETHUSDT:linear", {});
    EXPECT_TRUE(hears(harness, *client, ipn::adapters::Broadcast_OrderAccepted::topic,
                      ipn::join_items({"A1"})));
    EXPECT_EQ(harness.venue.orders().size(), 1u);
    EXPECT_TRUE(harness.adapter->poll_thread.pending("wallet"));

    harness.venue.set_wallet({"30000", "12000", {{"USDT", "12000", "12100"}}});
    answers_held = false;
    // The held request ends without an answer: that poll fails, and the next comes 5 s after it.
    harness.venue.release_hanging_requests();
    ASSERT_TRUE(polled(2));
    EXPECT_DOUBLE_EQ(harness.adapter->wallet.get().value, 10000);
    expect_next_polls_after_five_seconds(2);
    EXPECT_DOUBLE_EQ(harness.adapter->avl.get().value, 12000);
    EXPECT_DOUBLE_EQ(harness.adapter->wallet.get().value, 12000);
    EXPECT_DOUBLE_EQ(harness.adapter->eq_mark.get().value, 12100);
    EXPECT_DOUBLE_EQ(harness.adapter->position.get().value, -0.5);
}

struct BadReply {
    std::string name;
    RestReply wallet;
    RestReply positions;
};

void PrintTo(const BadReply& value, std::ostream* os) { *os << value.name; }

class BybitBadPollTest : public BybitPollTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BybitBadPollTest, ChangesNoField) {
    ASSERT_TRUE(polled(1));
    harness.venue.set_reply(WALLET, GetParam().wallet);
    harness.venue.set_reply(POSITIONS, GetParam().positions);
    harness.advance(5s);
    ASSERT_TRUE(polled(2));
    expect_first_poll();
}

std::string envelope(const std::string& result) { return bybit_envelope(0, "OK", result, 1); }

INSTANTIATE_TEST_SUITE_P(
    Replies, BybitBadPollTest,
    ::testing::Values(
        BadReply{"ErrorCode",
                 RestReply::raw(200, bybit_envelope(10016, "Internal server error.", "{}", 1)),
                 RestReply::raw(200, bybit_envelope(10016, "Internal server error.", "{}", 1))},
        BadReply{"Garbage", RestReply::raw(200, "<html>"), RestReply::raw(200, "{\"retCode\":")},
        BadReply{"ServerError", RestReply::raw(500, "oops"), RestReply::raw(500, "oops")},
        BadReply{"Dropped", RestReply::dropped(), RestReply::dropped()},
        // The first element is good, the second is not: nothing of either is taken.
        BadReply{
            "FailingPartWay",
            RestReply::raw(
                200, envelope(R"({"list":[{"accountType":"UNIFIED","totalAvailableBalance":"1",)"
                              R"("coin":[{"coin":"USDT","walletBalance":"1","equity":"1"},)"
                              R"({"coin":"BTC","walletBalance":"","equity":"2"}]}]})")),
            RestReply::raw(200, envelope(R"({"list":[{"symbol":"ETHUSDT","side":"Buy",)"
                                         R"("size":"3","avgPrice":"1"},{"symbol":"X"}]})"))}),
    [](const auto& info) { return info.param.name; });

struct MalformedPosition {
    std::string name;
    std::string element;
    // The field the worker's journal error names.
    std::string field;
};

void PrintTo(const MalformedPosition& value, std::ostream* os) { *os << value.name; }

class BybitMalformedPositionTest : public BybitPollTest,
                                   public ::testing::WithParamInterface<MalformedPosition> {};

// The venue writes a position's size unsigned, its direction in "side", and no negative price: a
// reply breaking that fails the poll, as any failed poll does, and nothing of it reaches a field
// or an IPN client; the poll is made again 5 s later.
TEST_P(BybitMalformedPositionTest, FailsThePollAndChangesNothing) {
    namespace events = ipn::adapters;
    // The turn to operative broadcasts every field: it must not fall within the frames taken.
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(polled(1));
    const auto client = harness.snapshot_client();
    harness.venue.set_reply(POSITIONS,
                            RestReply::raw(200, envelope(R"({"list":[)" + GetParam().element +
                                                         R"(],"category":"linear"})")));
    BroadcastMarkers markers;
    const auto frames = markers.frames_during(*harness.adapter, *client, [&] {
        harness.advance(5s);
        ASSERT_TRUE(polled(2));
    });
    expect_first_poll();
    for (const std::uint16_t topic :
         {events::Broadcast_Position::topic, events::Broadcast_EntryPrice::topic,
          events::Broadcast_LiquidationPrice::topic, events::Broadcast_UPL_Mark::topic,
          events::Broadcast_OpenedPositionsQuantity::topic}) {
        EXPECT_TRUE(payloads(frames, topic).empty()) << topic;
    }
    const auto journal = payloads(frames, events::Broadcast_JournalRecord::topic);
    EXPECT_EQ(
        std::count_if(journal.begin(), journal.end(),
                      [&](const std::string& payload) {
                          return payload.find("Error in worker thread: ") != std::string::npos &&
                                 payload.find("<" + GetParam().field + ">") != std::string::npos;
                      }),
        1)
        << ::testing::PrintToString(journal);
    harness.advance(5s);
    EXPECT_TRUE(polled(3));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BybitMalformedPositionTest,
    ::testing::Values(
        MalformedPosition{"ShortWithANegativeSize",
                          R"({"symbol":"ETHUSDT","size":"-5","side":"Sell","avgPrice":"100"})",
                          "size"},
        MalformedPosition{"LongWithANegativeSize",
                          R"({"symbol":"ETHUSDT","size":"-5","side":"Buy","avgPrice":"100"})",
                          "size"},
        MalformedPosition{"NegativeEntryPrice",
                          R"({"symbol":"ETHUSDT","size":"5","side":"Sell","avgPrice":"-1"})",
                          "avgPrice"},
        MalformedPosition{"NegativeLiquidationPrice",
                          R"({"symbol":"ETHUSDT","size":"5","side":"Buy","liqPrice":"-2"})",
                          "liqPrice"},
        MalformedPosition{"InfiniteUnrealisedProfit",
                          R"({"symbol":"ETHUSDT","size":"5","side":"Buy","unrealisedPnl":"1e309"})",
                          "unrealisedPnl"},
        // Another symbol's malformed element fails the reply all the same.
        MalformedPosition{"AnotherSymbolsNegativeSize",
                          R"({"symbol":"ETHUSDT","size":"1","side":"Buy"},)"
                          R"({"symbol":"BTCUSDT","size":"-1","side":"Sell"})",
                          "size"}),
    [](const auto& info) { return info.param.name; });

// The positions poll asks about ETHUSDT, short 0.5, and its answer comes once the robot has
// selected ETHUSD, where the account holds nothing: the short is never shown as ETHUSD's position.
TEST_F(BybitPollTest, APositionsAnswerAskedBeforeAnInstrumentChangeIsNotShown) {
    auto& adapter = *harness.adapter;
    harness.settle_polls = false;
    harness.venue.hold_rest_answers(POSITIONS, true);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.requests_of(POSITIONS_TARGET) == 1; }));
    harness.venue.hold_rest_answers(POSITIONS, false);
    adapter.set_instrument("ETHUSD:inverse");
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto selected = adapter.instrument.load();
        return selected && selected->id == "ETHUSD:inverse";
    }));
    EXPECT_EQ(harness.venue.send_held_answers(), 1u);
    ASSERT_TRUE(settle_venue_polls(adapter));
    EXPECT_TRUE(std::isnan(adapter.position.get().value));
    // ETHUSD's own answer: the venue lists it flat.
    harness.settle_polls = true;
    harness.advance(5s);
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.requests_of(POSITIONS + "?category=inverse&symbol=ETHUSD") == 1 &&
               adapter.poll_thread.idle();
    }));
    EXPECT_EQ(adapter.position.get().value, 0);
}

struct FallCase {
    const char* name;
    std::string path;
    std::string target;
    // The fields of the poll that the fall returns to their defaults.
    std::function<bool(adapters::BybitServer&)> reset;
};

void PrintTo(const FallCase& value, std::ostream* os) { *os << value.name; }

class BybitAnswerBeforeAFall : public BybitPollTest,
                               public ::testing::WithParamInterface<FallCase> {};

// A poll asked before the adapter falls from operative answers after the fall: what the fall
// reset stays reset, the values held before the gap are not put back.
TEST_P(BybitAnswerBeforeAFall, SetsBackNothingTheFallReset) {
    const FallCase& c = GetParam();
    auto& adapter = *harness.adapter;
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(polled(1));
    harness.settle_polls = false;
    harness.venue.hold_rest_answers(c.path, true);
    const std::size_t asked = harness.requests_of(c.target);
    harness.advance(5s);
    ASSERT_TRUE(harness.cycle_until([&] { return harness.requests_of(c.target) > asked; }));
    harness.venue.hold_rest_answers(c.path, false);
    harness.venue.drop_connections(PRIVATE_PATH);
    ASSERT_TRUE(eventually([&] { return !adapter.operative.get() && c.reset(adapter); }));
    EXPECT_EQ(harness.venue.send_held_answers(), 1u);
    ASSERT_TRUE(settle_venue_polls(adapter));
    EXPECT_TRUE(c.reset(adapter));
}

INSTANTIATE_TEST_SUITE_P(
    Polls, BybitAnswerBeforeAFall,
    ::testing::Values(FallCase{"Wallet", WALLET, WALLET_TARGET,
                               [](adapters::BybitServer& adapter) {
                                   return std::isnan(adapter.avl.get().value) &&
                                          std::isnan(adapter.wallet.get().value) &&
                                          std::isnan(adapter.eq_mark.get().value) &&
                                          adapter.wallets.dump().empty() &&
                                          adapter.equity_marks.dump().empty();
                               }},
                      FallCase{"Positions", POSITIONS, POSITIONS_TARGET,
                               [](adapters::BybitServer& adapter) {
                                   return std::isnan(adapter.position.get().value) &&
                                          std::isnan(adapter.upl_mark.get().value) &&
                                          std::isnan(adapter.opened_pos_qty.get());
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
    const char* name;
    std::string result;
    bool flat;
};

void PrintTo(const ListCase& value, std::ostream* os) { *os << value.name; }

class BybitPositionList : public BybitPollTest, public ::testing::WithParamInterface<ListCase> {};

// A whole list without the selected instrument's record says the account holds nothing there, as
// the venue's own record of a flat symbol does; a list with a further page says nothing.
TEST_P(BybitPositionList, WithoutTheInstrumentShowsTheAccountFlatOnlyWhenWhole) {
    auto& adapter = *harness.adapter;
    ASSERT_TRUE(polled(1));
    harness.venue.set_reply(POSITIONS, RestReply::raw(200, envelope(GetParam().result)));
    harness.advance(5s);
    ASSERT_TRUE(polled(2));
    if (GetParam().flat) {
        EXPECT_EQ(adapter.position.get().value, 0);
        EXPECT_EQ(adapter.entry_price.get().value, 0);
        EXPECT_TRUE(std::isnan(adapter.liquidation_price.get().value));
        EXPECT_EQ(adapter.upl_mark.get().value, 0);
    } else {
        expect_first_poll();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BybitPositionList,
    ::testing::Values(
        ListCase{"Empty", R"({"list":[],"nextPageCursor":"","category":"linear"})", true},
        ListCase{"OfAnotherSymbol",
                 R"({"list":[{"symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"100",)"
                 R"("liqPrice":"","unrealisedPnl":"0"}],"category":"linear"})",
                 true},
        ListCase{"WithAFurtherPage",
                 R"({"list":[],"nextPageCursor":"page%3D2","category":"linear"})", false},
        ListCase{"WithAnElementOfNoSymbol", R"({"list":[{"size":"1"}],"category":"linear"})",
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BybitSpotPollTest, ASpotInstrumentHasNoPositionRequest) {
    BybitHarness harness(R"("ticker": "ETHUSDT:spot")");
    harness.serve();
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.requests_of(WALLET_TARGET) >= 1 && harness.adapter->instrument.load();
    }));
    harness.cycle(10);
    for (const auto& request : harness.venue.requests()) EXPECT_NE(request.path, POSITIONS);
}

}  // namespace
}  // namespace tavro::test
