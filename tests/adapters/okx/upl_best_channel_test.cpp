#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "support/position_across_a_cent.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;

void set_book(OkxServer& adapter, double bid, double ask) {
    std::lock_guard lock(adapter.orderbook_mutex);
    adapter.orderbook.bids[bid] = {bid, 1, 0};
    adapter.orderbook.asks[ask] = {ask, 1, 0};
}

// Long 2 contracts of size 0.01 from 100, with 101 bid: 0.02 at the best price.
void hold_linear_position(OkxServer& adapter) {
    adapter.position.set(Server::ContractQuantity(2));
    adapter.entry_price.set(Server::UsdAmount(100));
    adapter.contract_size.set(Server::AssetAmount(0.01));
    set_book(adapter, 101, 102);
}

TEST(UplBest, ALinearPositionTakesTheContractSizeField) {
    AccountHarness harness("BTC-USDT-SWAP:linear");
    auto& adapter = harness.adapter;
    hold_linear_position(adapter);
    EXPECT_EQ(payloads(harness.during([&] { adapter.calc_upl_best(); }),
                       events::Broadcast_UPL_Best::topic),
              std::vector<std::string>{"0.02000000"});
    // The same inputs again: stamped, not sent.
    EXPECT_TRUE(harness.during([&] { adapter.calc_upl_best(); }).empty());
}

TEST(UplBest, AnInverseShortTakesTheInstrumentsContractValueAndTheAsk) {
    // ETH-USD-SWAP: contract value 10.
    AccountHarness harness("ETH-USD-SWAP:inverse");
    auto& adapter = harness.adapter;
    adapter.position.set(Server::ContractQuantity(-10));
    adapter.entry_price.set(Server::UsdAmount(2000));
    set_book(adapter, 2400, 2500);
    adapter.calc_upl_best();
    EXPECT_EQ(adapter.upl_best.get().value, -0.01);
}

TEST(UplBest, IsUnsetOnceNoInstrumentIsSelected) {
    AccountHarness harness("BTC-USDT-SWAP:linear");
    auto& adapter = harness.adapter;
    hold_linear_position(adapter);
    adapter.calc_upl_best();
    adapter.instrument.store(nullptr);
    EXPECT_EQ(payloads(harness.during([&] { adapter.calc_upl_best(); }),
                       events::Broadcast_UPL_Best::topic),
              std::vector<std::string>{"nan"});
}

class UplAcrossACent : public ::testing::TestWithParam<test::PositionAcrossACent> {};

// The profit is reckoned from the entry price the venue last reported, however close to the one
// before.
TEST_P(UplAcrossACent, TakesTheLastEntryPrice) {
    test::OkxHarness okx;
    okx.load_and_select("BTC-USDT-SWAP:linear");
    test::hold_position(*okx.adapter, GetParam());
    okx.adapter->calc_upl_best();
    EXPECT_NEAR(okx.adapter->upl_best.get().value, GetParam().upl, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Positions, UplAcrossACent,
                         ::testing::ValuesIn(test::positions_across_a_cent()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::adapters::okx::testing
