#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class MarketBroadcasts : public ::testing::Test, public ServedAdapter {
protected:
    MarketBroadcasts() : ServedAdapter(R"({"channel":"books5","ticker":"ETH"})") {}

    std::vector<std::string> book_frames() {
        return sent(events::Broadcast_Orderbook::topic, [&] { venue.broadcast_orderbook(); });
    }
};

struct BookCase {
    std::string name;
    std::vector<double> asks;
    std::vector<double> bids;
    bool sent;
};

void PrintTo(const BookCase& value, std::ostream* os) { *os << value.name; }

class OrderbookGate : public MarketBroadcasts, public ::testing::WithParamInterface<BookCase> {};

TEST_P(OrderbookGate, SendsOnlyWhenBothFirstLevelsHaveAPositivePrice) {
    {
        std::lock_guard lock(venue.orderbook_mutex);
        for (double price : GetParam().asks) venue.orderbook.asks[price] = {price, 1, 1};
        for (double price : GetParam().bids) venue.orderbook.bids[price] = {price, 1, 1};
    }
    auto frames = book_frames();
    EXPECT_EQ(frames.size(), GetParam().sent ? 1u : 0u);
    std::lock_guard lock(venue.orderbook_mutex);
    EXPECT_EQ(venue.last_orderbook_payload, GetParam().sent ? frames.front() : "");
    // The book itself is left as it was.
    EXPECT_EQ(venue.orderbook.asks.size(), GetParam().asks.size());
    EXPECT_EQ(venue.orderbook.bids.size(), GetParam().bids.size());
}

INSTANTIATE_TEST_SUITE_P(Books, OrderbookGate,
                         ::testing::Values(BookCase{"Empty", {}, {}, false},
                                           BookCase{"NoBids", {101}, {}, false},
                                           BookCase{"NoAsks", {}, {100}, false},
                                           BookCase{"ZeroAsk", {0, 101}, {100}, false},
                                           BookCase{"NegativeBid", {101}, {-1}, false},
                                           BookCase{"NaNBid", {101}, {NaN}, false},
                                           BookCase{"BothPositive", {101, 102}, {100, 99}, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MarketBroadcasts, AnUnchangedBookIsSentAgainOnlyInAnotherMillisecond) {
    {
        std::lock_guard lock(venue.orderbook_mutex);
        venue.orderbook.asks[101] = {101, 1, 1};
        venue.orderbook.bids[100] = {100, 2, 3};
    }
    auto frames = sent(events::Broadcast_Orderbook::topic, [&] {
        for (int i = 0; i < 50; ++i) venue.broadcast_orderbook();
    });
    ASSERT_FALSE(frames.empty());
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i], frames[i - 1]);

    // A change is always sent.
    auto changed = sent(events::Broadcast_Orderbook::topic, [&] {
        for (int i = 0; i < 5; ++i) {
            std::lock_guard lock(venue.orderbook_mutex);
            venue.orderbook.bids[100].size += 1;
            venue.broadcast_orderbook();
        }
    });
    EXPECT_EQ(changed.size(), 5u);
}

TEST_F(MarketBroadcasts, InstrumentsListIsNullWhenEmptyElseTheArrayOfTheirObjects) {
    EXPECT_EQ(
        sent(events::Broadcast_InstrumentsList::topic, [&] { venue.broadcast_instruments_list(); }),
        std::vector<std::string>{"null"});

    auto spot = std::make_shared<Instrument>("BTC-USDT:spot", "BTC-USDT", 0.01, 0.0001,
                                             ContractType::spot, "USDT");
    auto swap = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                             ContractType::linear, "USDT");
    auto frames = sent(events::Broadcast_InstrumentsList::topic, [&] {
        std::lock_guard lock(venue.instruments_mutex);
        venue.instruments.insert(spot);
        venue.instruments.insert(swap);
        venue.broadcast_instruments_list();
    });
    ASSERT_EQ(frames.size(), 1u);
    auto list = nlohmann::json::parse(frames.front());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list.at(0) == spot->dump() || list.at(1) == spot->dump());
    EXPECT_TRUE(list.at(0) == swap->dump() || list.at(1) == swap->dump());

    EXPECT_EQ(venue.get_instrument("BTC-USDT:linear"), swap);
    EXPECT_EQ(venue.get_instrument("BTC-USDT", ContractType::spot), spot);
    EXPECT_NE(venue.get_instrument("BTC-USDT", ContractType::undefined), nullptr);
    EXPECT_EQ(venue.get_instrument("BTC-USDT", ContractType::inverse), nullptr);
    EXPECT_EQ(venue.get_instrument("ETH-USDT:linear"), nullptr);
}

TEST_F(MarketBroadcasts, ChannelsListIsOneKeyTabLabelItemPerChannelInKeyOrder) {
    EXPECT_EQ(sent(events::Broadcast_OrderbookChannelsList::topic,
                   [&] { venue.broadcast_orderbook_channels_list(); }),
              std::vector<std::string>{""});
    venue.channels = {{"books5", "5 levels"}, {"bbo", "best"}, {"books", "400 levels"}};
    EXPECT_EQ(
        sent(events::Broadcast_OrderbookChannelsList::topic,
             [&] { venue.broadcast_orderbook_channels_list(); }),
        std::vector<std::string>{items({"bbo\tbest", "books\t400 levels", "books5\t5 levels"})});
}

TEST_F(MarketBroadcasts, SettingTheInstrumentStoresItClearsTheSelectionAndAsksTheVenue) {
    venue.instrument.store(
        std::make_shared<Instrument>("ETH:linear", "ETH", 0.1, 1, ContractType::linear, "USDT"));
    ConsoleCapture console;
    for (int round = 0; round < 2; ++round) {
        auto frames =
            sent(events::Broadcast_Instrument::topic, [&] { venue.set_instrument("BTC-USDT"); });
        EXPECT_EQ(frames, std::vector<std::string>{"BTC-USDT"});
    }
    EXPECT_EQ(venue.instrument.load(), nullptr);
    EXPECT_EQ(venue.log.count("set_instrument_proc empty"), 2u);
    EXPECT_EQ(console.occurrences("Setting instrument to <BTC-USDT>"), 2u);
    EXPECT_EQ(nlohmann::json::parse(harness.registry_file()),
              nlohmann::json({{"channel", "books5"}, {"ticker", "BTC-USDT"}}));
}

// The values the polls of an inoperative adapter wrote belong to the instrument selected before:
// they return to their defaults. An operative adapter keeps them until the fall that the venue's
// reopening brings resets them, so that no field is reset while the operative flag is 1.
TEST_F(MarketBroadcasts, AnInstrumentChangeResetsTheFieldsOfAnInoperativeAdapter) {
    venue.leverage.set(20);
    venue.position.set(Server::ContractQuantity(-0.5));
    venue.set_instrument("BTC-USDT");
    EXPECT_TRUE(std::isnan(venue.leverage.get()));
    EXPECT_TRUE(std::isnan(venue.position.get().value));

    venue.operative.set(true);
    venue.leverage.set(20);
    venue.set_instrument("ETH");
    EXPECT_EQ(venue.leverage.get(), 20);
}

TEST_F(MarketBroadcasts, AChannelChangeTheVenueRefusesChangesNothing) {
    venue.accept_channel = [](const std::string&, const std::string& channel) {
        return channel != "refused";
    };
    std::string original = harness.registry_file();
    EXPECT_TRUE(sent(events::Broadcast_OrderbookChannel::topic, [&] {
                    venue.set_orderbook_channel("books5");
                }).empty());
    EXPECT_EQ(venue.log.count("set_orderbook_channel_proc"), 0u);
    EXPECT_TRUE(sent(events::Broadcast_OrderbookChannel::topic, [&] {
                    venue.set_orderbook_channel("refused");
                }).empty());
    EXPECT_EQ(harness.registry_file(), original);

    EXPECT_EQ(sent(events::Broadcast_OrderbookChannel::topic,
                   [&] { venue.set_orderbook_channel("books"); }),
              std::vector<std::string>{"books"});
    EXPECT_EQ(venue.log.calls().back(), "set_orderbook_channel_proc books5 books");
    EXPECT_EQ(nlohmann::json::parse(harness.registry_file()).at("channel"), "books");
}

TEST_F(MarketBroadcasts, TheChannelCommandLogsWhetherOrNotTheVenueAccepts) {
    venue.accept_channel = [](const std::string&, const std::string&) { return false; };
    ConsoleCapture console;
    client->send(test::ipn_frame(events::Set_OrderbookChannel::topic, "books"));
    EXPECT_TRUE(console.wait_for("Orderbook Channel is set to <books>"));
    EXPECT_EQ(nlohmann::json::parse(harness.registry_file()).at("channel"), "books5");
}

struct AmountCase {
    std::string name;
    double held;  // NaN: no entry at first, unless `held_nan`
    bool held_nan;
    double given;
    std::vector<std::string> sent;
};

void PrintTo(const AmountCase& value, std::ostream* os) { *os << value.name; }

class AvailableBalance : public MarketBroadcasts,
                         public ::testing::WithParamInterface<AmountCase> {};

TEST_P(AvailableBalance, IsStoredErasedOrKeptByItsRoundedValue) {
    const auto& param = GetParam();
    if (param.held_nan) {
        venue.set_avl("BTC", AssetAmount(NaN));
    } else if (!std::isnan(param.held)) {
        venue.set_avl("BTC", AssetAmount(param.held));
    }
    EXPECT_EQ(sent(events::Broadcast_AVLS::topic,
                   [&] { venue.set_avl("BTC", AssetAmount(param.given)); }),
              param.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AvailableBalance,
    ::testing::Values(
        AmountCase{"BelowHalfAUnitIsNotStored", NaN, false, 0.000000004, {"null"}},
        AmountCase{"HalfAUnitIsStored", NaN, false, 0.000000005, {R"({"BTC":5e-09})"}},
        AmountCase{"ZeroErasesTheCoin", 2, false, 0, {"null"}},
        AmountCase{"TheSameAmountSendsNothing", 2, false, 2.000000001, {}},
        AmountCase{"NaNOverNaNSendsNothing", NaN, true, NaN, {}},
        AmountCase{"NaNOverANumberIsStoredAsNull", 2, false, NaN, {R"({"BTC":null})"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(MarketBroadcasts, UnrealisedProfitsAreSummedPerSettlementCurrency) {
    {
        std::lock_guard lock(venue.instruments_mutex);
        venue.instruments.insert(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                              ContractType::linear, "USDT"));
    }
    venue.set_upl_mark("BTC-USDT:linear", AssetAmount(1.25));
    venue.set_upl_mark("ETH", AssetAmount(0.5));
    EXPECT_EQ(sent(events::Broadcast_UPL_Marks::topic,
                   [&] { venue.set_upl_mark("USDT", AssetAmount(2)); }),
              std::vector<std::string>{R"({"ETH":0.5,"USDT":3.25})"});
}

TEST_F(MarketBroadcasts, PositionTokensCarryTheIdOnlyWhileATokenAmountIsNotZero) {
    venue.position_id.set(42);
    venue.position_token0.set(AssetAmount(0));
    venue.position_token1.set(AssetAmount(0.000000004));
    venue.position_fee0.set(AssetAmount(1.5));
    venue.position_fee1.set(AssetAmount(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(
        sent(events::Broadcast_PositionTokens::topic, [&] { venue.broadcast_position_tokens(); }),
        std::vector<std::string>{
            items({"0", "0.00000000", "0.00000000", "1.50000000", "Infinity"})});
    venue.position_token0.set(AssetAmount(0.00000001));
    EXPECT_EQ(
        sent(events::Broadcast_PositionTokens::topic, [&] { venue.broadcast_position_tokens(); }),
        std::vector<std::string>{
            items({"42", "0.00000001", "0.00000000", "1.50000000", "Infinity"})});
}

TEST(MarketBroadcastsWithoutKeys, InstrumentAndChannelAreEmptyWithoutRegistryKeys) {
    ServedAdapter adapter;
    auto frames = adapter.during([&] {
        adapter.venue.broadcast_instrument();
        adapter.venue.broadcast_orderbook_channel();
    });
    EXPECT_EQ(frames, (std::vector<std::string>{
                          test::ipn_frame(events::Broadcast_Instrument::topic, ""),
                          test::ipn_frame(events::Broadcast_OrderbookChannel::topic, "")}));
}

}  // namespace
}  // namespace tavro::adapters::testing
