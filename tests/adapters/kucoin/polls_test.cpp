#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ipn/console_capture.hpp"
#include "kucoin_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/position_across_a_cent.hpp"
#include "support/worker_cycles.hpp"

namespace tavro::test {
namespace {

using adapters::KuCoinServer;

const KuCoinPosition LONG_XBT{"XBTUSDTM", "2", "100", "50", "0.5"};

// The fields a poll writes, as one text.
using Snapshot = std::function<std::string(KuCoinServer&)>;

std::string text_of(double value) { return std::to_string(value); }

// Whether a balance poll has filled the wallets, read under the map's lock: the poll thread fills
// them.
bool wallets_read(KuCoinServer& adapter) { return !adapter.wallets.dump().empty(); }

struct PollCase {
    const char* name;
    const char* path;
    void (KuCoinServer::*poll)();
    Snapshot fields;
};

void PrintTo(const PollCase& c, std::ostream* out) { *out << c.name; }

const std::vector<PollCase> POLLS = {
    {"FeeRates", KuCoinVenue::FEE_RATE, &KuCoinServer::fetch_fee_rates,
     [](KuCoinServer& a) {
         return text_of(a.fee_maker.get().value) + text_of(a.fee_taker.get().value);
     }},
    {"AccountOverview", KuCoinVenue::OVERVIEW, &KuCoinServer::fetch_account_overview,
     [](KuCoinServer& a) {
         return text_of(a.margin_ratio.get().value) + text_of(a.margin_health.get().value) +
                text_of(a.adjusted_equity.get().value) + text_of(a.free_margin.get().value) +
                text_of(a.locked_margin.get().value);
     }},
    {"Position", KuCoinVenue::POSITIONS, &KuCoinServer::fetch_position,
     [](KuCoinServer& a) {
         return text_of(a.position.get().value) + text_of(a.opened_pos_qty.get()) +
                text_of(a.entry_price.get().value) + text_of(a.upl_mark.get().value);
     }},
    {"Balance", KuCoinVenue::BALANCE, &KuCoinServer::fetch_balance,
     [](KuCoinServer& a) { return a.wallets.dump() + text_of(a.wallet.get().value); }},
    {"Leverage", KuCoinVenue::LEVERAGE, &KuCoinServer::fetch_leverage,
     [](KuCoinServer& a) { return text_of(a.leverage.get()); }},
};

struct FailedReply {
    const char* name;
    RestReply reply;
    std::string failure;
};

void PrintTo(const FailedReply& c, std::ostream* out) { *out << c.name; }

class KuCoinFailedPollTest : public ::testing::TestWithParam<std::tuple<PollCase, FailedReply>> {};

TEST_P(KuCoinFailedPollTest, FailsAndChangesNoField) {
    const auto& [poll, failed] = GetParam();
    KuCoinHarness harness;
    harness.venue.set_positions({LONG_XBT});
    ASSERT_TRUE(harness.become_operative());
    KuCoinServer& adapter = *harness.adapter;
    // The polls of the connections coming up and the running step's, all on the poll thread.
    ASSERT_TRUE(harness.cycle_until([&] {
        return wallets_read(adapter) && !std::isnan(adapter.eq_mark.get().value) &&
               adapter.leverage.get() == 10 && adapter.position.get().value == 2 &&
               !std::isnan(adapter.locked_margin.get().value);
    }));
    // The test's thread runs the poll alone: no other is under way, and no cycle hands one over.
    ASSERT_TRUE(settle_venue_polls(adapter));
    const std::string before = poll.fields(adapter);
    harness.venue.set_reply(poll.path, failed.reply);
    try {
        (adapter.*poll.poll)();
        FAIL() << "the poll succeeded";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(std::string(e.what()), failed.failure);
    }
    EXPECT_EQ(poll.fields(adapter), before);
}

INSTANTIATE_TEST_SUITE_P(
    Polls, KuCoinFailedPollTest,
    ::testing::Combine(
        ::testing::ValuesIn(POLLS),
        ::testing::Values(FailedReply{"Dropped", RestReply::dropped(), "transport failure"},
                          FailedReply{"EmptyObject", RestReply::raw(200, "{}"),
                                      "transport failure"},
                          FailedReply{"NoCode", RestReply::raw(200, R"({"data":{}})"),
                                      "Wrong server response format"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST(KuCoinPositionPollTest, APositionRefusalMakesThePositionUnknown) {
    KuCoinHarness harness;
    harness.venue.set_positions({LONG_XBT});
    ASSERT_TRUE(harness.become_settled());
    ASSERT_EQ(harness.adapter->position.get().value, 2);
    harness.venue.reply_error(KuCoinVenue::POSITIONS, "400100", std::nullopt);
    EXPECT_THROW(harness.adapter->fetch_position(), tavro::exception);
    EXPECT_TRUE(std::isnan(harness.adapter->position.get().value));
    EXPECT_TRUE(std::isnan(harness.adapter->opened_pos_qty.get()));
}

// The open-position list holds open positions only: a list without the instrument shows the
// account flat there, as the venue's push of a closed position does; a success without a list
// says nothing.
TEST(KuCoinPositionPollTest, AListWithoutTheInstrumentShowsTheAccountFlat) {
    KuCoinHarness harness;
    harness.venue.set_positions({LONG_XBT});
    ASSERT_TRUE(harness.become_settled());
    KuCoinServer& adapter = *harness.adapter;
    ASSERT_EQ(adapter.position.get().value, 2);
    harness.venue.push_reply(KuCoinVenue::POSITIONS, RestReply::raw(200, R"({"code":"200000"})"));
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, 2);
    harness.venue.set_positions({{"ETHUSDTM", "-3", "2000", "2500", "1"}});
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, 0);
    EXPECT_EQ(adapter.entry_price.get().value, 0);
    EXPECT_EQ(adapter.liquidation_price.get().value, 0);
    EXPECT_EQ(adapter.upl_mark.get().value, 0);
    EXPECT_EQ(adapter.opened_pos_qty.get(), 1);
}

TEST(KuCoinPositionPollTest, AGarbagePositionReplyIsAskedAtMostOnceInThirtySeconds) {
    KuCoinHarness harness;
    harness.venue.set_reply(KuCoinVenue::POSITIONS, RestReply::raw(500, "<html>busy</html>"));
    ASSERT_TRUE(harness.become_settled());
    harness.cycle(5);
    const std::size_t asked = harness.requests_of_path(KuCoinVenue::POSITIONS);
    harness.advance(29s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::POSITIONS), asked);
    EXPECT_TRUE(harness.adapter->operative.get());
    harness.advance(1s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::POSITIONS), asked + 1);
}

struct LastingRefusal {
    const char* name;
    const char* path;
};

void PrintTo(const LastingRefusal& c, std::ostream* out) { *out << c.name; }

class KuCoinLastingRefusalTest : public ::testing::TestWithParam<LastingRefusal> {};

TEST_P(KuCoinLastingRefusalTest, KeepsTheConnectionsAndReportsTheRefusal) {
    KuCoinHarness harness;
    harness.venue.reply_error(GetParam().path, "400007", "Access denied, require more permission");
    ConsoleCapture console;
    harness.serve();
    const auto client = harness.snapshot_client();
    ASSERT_TRUE(harness.cycle_until([&] { return harness.adapter->operative.get(); }));
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return frame.find("Access denied, require more permission") != std::string::npos;
    })) << console.text();
    EXPECT_TRUE(console.contains("Access denied, require more permission")) << console.text();
    // The refusal lasts: the later polls meet it too, and the connections stay.
    harness.advance(61s);
    harness.cycle(5);
    EXPECT_TRUE(harness.adapter->operative.get());
    for (const std::string& path : {PUBLIC_PATH, PRIVATE_PATH, TRADING_PATH}) {
        EXPECT_FALSE(harness.venue.wait_for_disconnections(path, 1, 0ms)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Polls, KuCoinLastingRefusalTest,
                         ::testing::Values(LastingRefusal{"Position", KuCoinVenue::POSITIONS},
                                           LastingRefusal{"FeeRates", KuCoinVenue::FEE_RATE},
                                           LastingRefusal{"Leverage", KuCoinVenue::LEVERAGE},
                                           LastingRefusal{"Orders", KuCoinVenue::OPEN_ORDERS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KuCoinPollsTest, VenueFiguresReachTheFields) {
    KuCoinHarness harness;
    harness.venue.set_positions({{"ETHUSDTM", "5", "1", "1", "1"}, LONG_XBT});
    harness.venue.set_overview({"700", "500", "100", "0.2"});
    harness.venue.set_balances({{"usdt", "120.5", "130"}, {"XBT", "0.1", "0.2"}});
    harness.venue.set_leverage("XBTUSDTM", "7");
    ASSERT_TRUE(harness.become_operative());
    auto& adapter = *harness.adapter;
    // The polls of the connections coming up and the running step's, all on the poll thread.
    ASSERT_TRUE(harness.cycle_until([&] {
        return wallets_read(adapter) && adapter.eq_mark.get().value == 130 &&
               adapter.leverage.get() == 7 && adapter.position.get().value == 2;
    }));
    EXPECT_EQ(adapter.fee_maker.get().value, 0.02);
    EXPECT_EQ(adapter.fee_taker.get().value, 0.06);
    EXPECT_EQ(adapter.margin_ratio.get().value, 500);
    EXPECT_EQ(adapter.margin_health.get().value, 80);
    EXPECT_EQ(adapter.locked_margin.get().value, 200);
    EXPECT_EQ(adapter.opened_pos_qty.get(), 2);
    EXPECT_EQ(adapter.position.get().value, 2);
    EXPECT_EQ(adapter.entry_price.get().value, 100);
    EXPECT_EQ(adapter.wallet.get().value, 120.5);
    EXPECT_EQ(adapter.eq_mark.get().value, 130);
    EXPECT_EQ(adapter.leverage.get(), 7);
    EXPECT_EQ(adapter.max_leverage.get(), 125);
    // Valued at the best bid: 2 × (110 − 100) × 0.001.
    {
        std::lock_guard lock(adapter.orderbook_mutex);
        adapter.orderbook.bids[110] = {110, 1, 0};
        adapter.orderbook.asks[111] = {111, 1, 0};
    }
    harness.cycle();
    EXPECT_DOUBLE_EQ(adapter.upl_best.get().value, 0.02);
}

TEST(KuCoinPollsTest, APartlyReadableBalanceChangesNothing) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    auto& adapter = *harness.adapter;
    ASSERT_TRUE(harness.cycle_until([&] { return wallets_read(adapter); }));
    ASSERT_TRUE(settle_venue_polls(adapter));
    const std::string before = adapter.wallets.dump() + adapter.equity_marks.dump();
    harness.venue.reply(
        KuCoinVenue::BALANCE,
        R"({"accounts":[{"currencies":[{"currency":"USDT","balance":"1","equity":"1"},
                            {"currency":"XBT","balance":"lots","equity":"1"}]}]})");
    EXPECT_THROW(adapter.fetch_balance(), tavro::exception);
    EXPECT_EQ(adapter.wallets.dump() + adapter.equity_marks.dump(), before);
}

// An operative adapter whose venue lists one funding event, a second after the adapter started.
class KuCoinFundingPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_settled());
        client = harness.snapshot_client();
        event = harness.venue.now_milliseconds() + 1000;
        harness.advance(2s);
        harness.venue.set_fundings({{"XBTUSDTM", event, "0.0001"}});
    }

    // A funding broadcast of the event holding `part`.
    bool heard(const std::string& part) {
        return client
            ->wait_for([&](const std::string& frame) {
                return frame.find(std::to_string(event)) != std::string::npos &&
                       frame.find(part) != std::string::npos;
            })
            .has_value();
    }

    KuCoinHarness harness;
    std::unique_ptr<IpnTestClient> client;
    std::int64_t event = 0;
};

TEST_F(KuCoinFundingPollTest, NotifiesAFundingWithoutFeeThenWithTheFeeFound) {
    // The test's thread stands for the poll thread, whose funding state it is: no cycle runs
    // meanwhile, so none hands the funding poll over.
    harness.adapter->fetch_fundings();
    EXPECT_TRUE(heard("0.01"));
    harness.venue.set_ledger({{"USDT", "0.5", "OUT", event}});
    harness.advance(61s);
    harness.adapter->fetch_fundings();
    EXPECT_TRUE(heard("-0.5"));
}

TEST_F(KuCoinFundingPollTest, ARefusedLedgerStillNotifiesTheEventAndFailsThePoll) {
    harness.venue.reply_error(KuCoinVenue::LEDGER, "400007", "Access denied");
    EXPECT_THROW(harness.adapter->fetch_fundings(), tavro::exception);
    EXPECT_TRUE(heard("0.01"));
}

TEST_F(KuCoinFundingPollTest, AnIntervalOfZeroStopsThePollAndALaterOneStartsIt) {
    harness.adapter->fundings_request_interval = std::chrono::nanoseconds::zero();
    const std::size_t asked = harness.requests_of_path(KuCoinVenue::FUNDING_HISTORY);
    harness.advance(61s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of_path(KuCoinVenue::FUNDING_HISTORY), asked);
    harness.adapter->fundings_request_interval = std::chrono::seconds(60);
    harness.cycle(1);
    EXPECT_TRUE(heard("0.01"));
}

TEST(KuCoinLeverageTest, AChangeIsPostedAndARefusalJournalled) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    const auto client = harness.snapshot_client();
    EXPECT_TRUE(harness.adapter->set_leverage_proc(10));
    const auto posted = harness.venue.wait_for_request(KuCoinVenue::MODIFY_LEVERAGE);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->body, R"({"leverage":10.0,"symbol":"XBTUSDTM"})");
    EXPECT_TRUE(posted->accepted());
    harness.venue.reply_error(KuCoinVenue::MODIFY_LEVERAGE, "400100", "Leverage too high");
    EXPECT_TRUE(harness.adapter->set_leverage_proc(500));
    EXPECT_TRUE(client->wait_for([](const std::string& frame) {
        return frame.find("Leverage too high (Error #400100)") != std::string::npos;
    }));
}

TEST(KuCoinOrdersPollTest, AdoptsOpenOrdersOnceOperativeSkippingDuplicateClientIds) {
    KuCoinHarness harness;
    const std::int64_t recent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(harness.now().time_since_epoch())
            .count();
    harness.venue.set_open_orders(
        nlohmann::ordered_json::array({kucoin_order_record("", "foreign-1", 2, recent),
                                       kucoin_order_record("", "foreign-2", 2, recent),
                                       kucoin_order_record("robot-1", "venue-1", 2, recent)}));
    harness.venue.set_order_history(
        nlohmann::ordered_json::array({kucoin_order_record("robot-2", "venue-2", 3, recent)}));
    ASSERT_TRUE(harness.become_operative());
    auto& adapter = *harness.adapter;
    EXPECT_TRUE(harness.cycle_until([&] {
        return adapter.has_order(ExternalOrderID("venue-1")) &&
               adapter.has_order(ExternalOrderID("venue-2"));
    }));
    EXPECT_TRUE(adapter.has_order(ExternalOrderID("foreign-1")));
    EXPECT_FALSE(adapter.has_order(ExternalOrderID("foreign-2")));
    const auto adopted = adapter.get_order(InternalOrderID("robot-1"), false);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->instrument_id, "XBTUSDTM:linear");
}

// An order the registry holds is no longer skipped: the poll ends it as the venue's record ends,
// and accepts one still waiting for its acknowledgement; a foreign order of the same client id
// is left alone.
TEST(KuCoinOrdersPollTest, EndsAndAcceptsKnownOrdersFromTheirRecords) {
    KuCoinHarness harness;
    const std::int64_t recent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(harness.now().time_since_epoch())
            .count();
    auto& adapter = *harness.adapter;
    add_order(adapter, "robot-3", OrderProcessingState::active, "venue-3", "XBTUSDTM:linear",
              harness.now());
    add_order(adapter, "robot-4", OrderProcessingState::sent, "", "XBTUSDTM:linear", harness.now());
    add_order(adapter, "robot-5", OrderProcessingState::active, "venue-5", "XBTUSDTM:linear",
              harness.now());
    harness.venue.set_open_orders(
        nlohmann::ordered_json::array({kucoin_order_record("robot-4", "venue-4", 2, recent),
                                       kucoin_order_record("robot-5", "other-5", 2, recent)}));
    harness.venue.set_order_history(
        nlohmann::ordered_json::array({kucoin_order_record("robot-3", "venue-3", 5, recent),
                                       kucoin_order_record("robot-5", "other-6", 5, recent)}));
    ASSERT_TRUE(harness.become_operative());
    const auto status_of = [&](const std::string& id) {
        std::lock_guard lock(adapter.orders_mutex);
        const auto held = adapter.get_order(InternalOrderID(id), false);
        return std::pair{held->status, held->external_order_id.value};
    };
    // The logins' checks ask about these orders too, and may be the first to settle one.
    EXPECT_TRUE(harness.cycle_until([&] {
        return status_of("robot-3").first == OrderStatus::cancelled &&
               status_of("robot-4") == std::pair(OrderStatus::live, std::string("venue-4"));
    }));
    EXPECT_EQ(status_of("robot-5"), std::pair(OrderStatus::live, std::string("venue-5")));
}

TEST(KuCoinInstrumentChangeTest, ReselectsTheInstrumentAndSubscribesToIt) {
    KuCoinHarness harness;
    ASSERT_TRUE(harness.become_operative());
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
    harness.adapter->set_instrument("ETHUSDTM:linear");
    ASSERT_TRUE(harness.cycle_until([&] {
        const auto selected = harness.adapter->instrument.load();
        return selected && selected->ticker == "ETHUSDTM" && harness.adapter->operative.get();
    }));
    ASSERT_TRUE(harness.venue.wait_for_subscriptions(PUBLIC_PATH, 4));
    for (const auto& subscription : harness.venue.subscriptions(PUBLIC_PATH)) {
        EXPECT_EQ(subscription.symbol, "ETHUSDTM") << subscription.channel;
    }
}

TEST(KuCoinUnsupportedTest, TasksAndAccountWideCommandsAreAnsweredAsNotSupported) {
    KuCoinHarness harness;
    auto& adapter = *harness.adapter;
    auto swap = std::make_shared<blockchain::SwapTaskOnServer>();
    adapter.blockchain_swap_proc(swap);
    EXPECT_EQ(swap->state, BlockchainTaskState::finished);
    EXPECT_EQ(swap->result, BlockchainTaskResult::failed);
    EXPECT_EQ(swap->note, "Not supported on this venue");
    auto mint = std::make_shared<blockchain::MintTask>();
    adapter.blockchain_mint_proc(mint);
    EXPECT_EQ(mint->result, BlockchainTaskResult::failed);
    auto remove = std::make_shared<blockchain::RemoveTask>();
    adapter.blockchain_remove_proc(remove);
    EXPECT_EQ(remove->result, BlockchainTaskResult::failed);
    ConsoleCapture console;
    adapter.cancel_all_orders_proc();
    adapter.close_all_positions_proc(uid(7));
    EXPECT_TRUE(console.contains("Cancel all orders: Not supported on this venue"))
        << console.text();
    EXPECT_TRUE(console.contains("Close all positions: Not supported on this venue"))
        << console.text();
    EXPECT_EQ(adapter.get_orderbook_channels(),
              (std::map<std::string, std::string>{{"1", "Snapshot 1L x RT"},
                                                  {"5", "Snapshot 5L x 100ms"}}));
    EXPECT_EQ(adapter.exchange.get(), Exchange::kucoin);
    // Without an instrument there is nothing to set the leverage of.
    EXPECT_FALSE(adapter.set_leverage_proc(10));
}

class KuCoinUplAcrossACent : public ::testing::TestWithParam<PositionAcrossACent> {};

// The profit is reckoned from the entry price the venue last reported, however close to the one
// before.
TEST_P(KuCoinUplAcrossACent, TakesTheLastEntryPrice) {
    KuCoinHarness harness;
    KuCoinServer& adapter = *harness.adapter;
    adapter.instrument.store(std::make_shared<Instrument>("XBTUSDTM:linear", "XBTUSDTM", 0.1, 1,
                                                          ContractType::linear, "USDT"));
    hold_position(adapter, GetParam());
    adapter.calc_upl_best();
    EXPECT_NEAR(adapter.upl_best.get().value, GetParam().upl, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Positions, KuCoinUplAcrossACent,
                         ::testing::ValuesIn(positions_across_a_cent()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
