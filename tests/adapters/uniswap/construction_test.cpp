#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ipn/events_adapters.hpp"
#include "uniswap_harness.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct LabelCase {
    std::string name;
    std::string members;
    std::string label;
};

void PrintTo(const LabelCase& value, std::ostream* os) { *os << value.name; }

class AccountLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AccountLabel, ComesFromTheAccountKeyOrElseTheWalletsEnds) {
    UniswapHarness harness(GetParam().members);
    EXPECT_EQ(harness.adapter->exchange_account.get(), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountLabel,
    ::testing::Values(LabelCase{"AccountKeyWins",
                                R"("symbol_account": "desk-1", "wallet": "0xAbCdEfGhIjKlMnOp")",
                                "desk-1"},
                      LabelCase{"WalletEnds", R"("wallet": "0xAbCdEfGhIjKlMnOp")", "0xAbC...lMnOp"},
                      LabelCase{"FiveCharacterWallet", R"("wallet": "0x123")", "0x123...0x123"},
                      LabelCase{"NeitherKey", "", ""}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
    std::string name;
    std::string members;
    std::string text;
};

void PrintTo(const RefusedCase& value, std::ostream* os) { *os << value.name; }

class RefusedRegistry : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRegistry, FailsTheConstructionWithAClearError) {
    try {
        UniswapHarness harness(GetParam().members);
        FAIL() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRegistry,
    ::testing::Values(RefusedCase{"FourCharacterWallet", R"("wallet": "0x12")",
                                  "The \"wallet\" \"0x12\" is shorter than five characters"},
                      RefusedCase{"WalletNumber", R"("wallet": 12345678)", "type must be string"},
                      RefusedCase{"AccountNumber",
                                  R"("symbol_account": 7, "wallet": "0xAbCdEfGhIjKlMnOp")",
                                  "type must be string"},
                      RefusedCase{"TickerNumber", R"("ticker": 5)", "type must be string"}),
    [](const auto& info) { return info.param.name; });

TEST(UniswapConstruction, SelectsThePoolAndWritesTheTickerBack) {
    UniswapHarness harness;
    const auto pool = harness.adapter->get_instrument("WETH-USDC:pool");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->ticker, "WETH-USDC");
    EXPECT_EQ(pool->contract_type, ContractType::pool);
    EXPECT_EQ(pool->currency, "WETH");
    EXPECT_DOUBLE_EQ(pool->tick_size, 1e-16);
    EXPECT_DOUBLE_EQ(pool->lot_size, 1e-16);
    EXPECT_EQ(harness.adapter->exchange.get(), Exchange::uniswap);
    // The pool is current, as the clients are told.
    EXPECT_EQ(harness.adapter->instrument.load(), pool);
    const auto written = nlohmann::json::parse(file_text(harness.folder / "configuration.json"));
    EXPECT_EQ(written.at("ticker"), "WETH-USDC:pool");
}

TEST(UniswapConstruction, KeepsATickerTheRegistryHolds) {
    UniswapHarness harness(R"("wallet": "0xAbCdEfGhIjKlMnOp", "ticker": "WETH-USDC:pool")");
    EXPECT_EQ(harness.registry->get_string("ticker", ""), "WETH-USDC:pool");
}

TEST(UniswapConstruction, RunsNoScriptAndStartsNoThread) {
    UniswapHarness harness;
    EXPECT_FALSE(harness.adapter->wallet_fetcher_started);
    EXPECT_TRUE(harness.standin.calls().empty());
}

TEST(UniswapContract, AnswersTheMarketAndOrderOperationsAsAVenueWithoutOrders) {
    UniswapHarness harness;
    auto& adapter = *harness.adapter;
    EXPECT_TRUE(adapter.get_orderbook_channels().empty());
    EXPECT_FALSE(adapter.set_leverage_proc(10));
    EXPECT_TRUE(adapter.set_instrument_proc(nullptr));
    EXPECT_TRUE(adapter.set_orderbook_channel_proc("books5", "bbo-tbt"));
    std::string error = "untouched";
    EXPECT_FALSE(adapter.place_order_proc(OrderType::limit, InternalOrderID("A1"), OrderSide::buy,
                                          1.0, 2000.0, false, error));
    EXPECT_EQ(error, "Order entry is not supported on this venue");
}

// Each command that a client sends about orders is answered, never left without a word.
class UnsupportedCommands : public ::testing::Test {
protected:
    UnsupportedCommands() {
        harness.serve_ipn();
        client = harness.ready_client();
    }
    UniswapHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(UnsupportedCommands, ACancellationIsRejected) {
    client->send(ipn_frame(events::CancelOrder::topic, items({"A1", "", "R1"})));
    client->send(ipn_frame(events::CancelOrder::topic, items({"", "X1", "R2"})));
    for (const std::string request : {"R1", "R2"}) {
        const auto expected = ipn_frame(events::Broadcast_OrderCancellationRequestRejected::topic,
                                        items({request, "Not supported on this venue"}));
        EXPECT_TRUE(client->wait_for([&](const std::string& frame) { return frame == expected; }))
            << request;
    }
}

TEST_F(UnsupportedCommands, CancelAllAndCloseAllAreJournalledAsErrors) {
    client->send(ipn_frame(events::CancelAllOrders::topic));
    client->send(ipn_frame(events::CloseAllPositions::topic, "5"));
    const auto journal = ipn_frame(events::Broadcast_JournalRecord::topic,
                                   items({"Not supported on this venue", "2"}));
    EXPECT_TRUE(UniswapHarness::wait_until([&] {
        return client->count([&](const std::string& frame) { return frame == journal; }) == 2;
    }));
}

}  // namespace
}  // namespace tavro::test
