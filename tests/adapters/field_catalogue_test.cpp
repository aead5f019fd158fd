/*
 * Checks how the adapter's fields make themselves known: which frames go out, in what order and
 * with what text, when a field is set, reset or given the same value again. Frames collected while
 * an action runs are decoded to topic and payload and compared as whole lists, so order and
 * absence count as much as content. The reset tests share one list of defaults. Other tests follow
 * settings from the command to the registry file, console and journal, and the decimals that the
 * tick size gives to the position prices.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;

using Frames = std::vector<std::pair<std::uint16_t, std::string>>;

// Keeps the order of arrival, so comparing the result with a Frames list checks the sequence as
// well as the contents.
Frames decoded(const std::vector<std::string>& frames) {
    Frames result;
    for (const auto& frame : frames) result.emplace_back(topic_of(frame), payload_of(frame));
    return result;
}

// What default_all sends on an adapter whose amount fields are unset: the double fields (their
// unset value never equals itself), the two map fields and the position tokens.
Frames defaults_of_a_fresh_adapter() {
    // The topics stand in the order in which default_all sends them, since the tests compare
    // complete lists. A field added to the reset needs its entry at the matching place.
    Frames frames;
    for (std::uint16_t topic :
         {events::Broadcast_IndexPrice::topic, events::Broadcast_LastPrice::topic,
          events::Broadcast_MarkPrice::topic, events::Broadcast_MaxPrice::topic,
          events::Broadcast_MinPrice::topic, events::Broadcast_OpenedPositionsQuantity::topic,
          events::Broadcast_LotSize::topic, events::Broadcast_Leverage::topic,
          events::Broadcast_MaxLeverage::topic, events::Broadcast_TickSize::topic}) {
        frames.emplace_back(topic, "nan");
    }
    frames.emplace_back(events::Broadcast_Wallets::topic, "");
    frames.emplace_back(events::Broadcast_EquityMarks::topic, "null");
    frames.emplace_back(events::Broadcast_PositionTokens::topic,
                        items({"0", "nan", "nan", "nan", "nan"}));
    return frames;
}

class FieldCatalogue : public ::testing::Test, public ServedAdapter {};

TEST_F(FieldCatalogue, DefaultsOfAFreshAdapterSendOnlyWhatNeverEqualsItself) {
    EXPECT_EQ(decoded(during([&] { harness.venue->default_all(); })),
              defaults_of_a_fresh_adapter());
}

TEST_F(FieldCatalogue, OperativeFallingLowersTheFlagFirstAndResetsTheAccount) {
    auto& venue = *harness.venue;
    venue.operative.set(true);
    venue.wallet.set(AssetAmount(5));
    venue.exchange_account.set("kept");
    {
        auto wallets = venue.wallets.acquire();
        (*wallets)["BTC"] = AssetAmount(1);
        // The map gets an entry and is marked valid so that the empty dump at the end of the test
        // is the work of the reset and not the state of a map that was never filled.
        venue.wallets.valid = true;
    }

    ConsoleCapture console;
    // The flag comes first, so a receiver knows that the adapter is inoperative before it sees the
    // account's values vanish. The wallet held 5, so its fall to nan is a change and is sent; on a
    // fresh adapter it is unset already and is missing from the defaults. The exchange account
    // gets no frame because it is not reset.
    Frames expected{{events::Broadcast_ExchangeOperative::topic, "0"},
                    {events::Broadcast_Wallet::topic, "nan"}};
    for (const auto& frame : defaults_of_a_fresh_adapter()) expected.push_back(frame);
    EXPECT_EQ(decoded(during([&] { venue.operative.set(false); })), expected);
    EXPECT_TRUE(console.contains("Adapter is INOPERATIVE"));
    EXPECT_EQ(venue.exchange_account.get(), "kept");
    EXPECT_EQ(venue.wallets.dump(), "");
}

TEST_F(FieldCatalogue, ConnectedFallingWhileOperativeDropsOperativeFirst) {
    auto& venue = *harness.venue;
    venue.connected.set(true);
    venue.operative.set(true);
    ConsoleCapture console;
    Frames expected{{events::Broadcast_ExchangeOperative::topic, "0"}};
    // Two resets are expected: the one that operative brings when it falls, as in the test above,
    // and the one of connected itself. The second repeats the full list because these fields are
    // sent even when they are already unset.
    for (int reset = 0; reset < 2; ++reset) {
        for (const auto& frame : defaults_of_a_fresh_adapter()) expected.push_back(frame);
    }
    EXPECT_EQ(decoded(during([&] { venue.connected.set(false); })), expected);

    std::string text = console.text();
    auto disconnected = text.find("Adapter is DISCONNECTED");
    auto inoperative = text.find("Adapter is INOPERATIVE");
    ASSERT_NE(disconnected, std::string::npos);
    ASSERT_NE(inoperative, std::string::npos);
    // The console tells the cause before its consequence: the loss of the connection is printed
    // first, and only then does operative fall and print its own line.
    EXPECT_LT(disconnected, inoperative);
    EXPECT_FALSE(venue.operative.get());
}

TEST_F(FieldCatalogue, ConnectedRisingSendsThePictureWithoutTheOperativeFlag) {
    auto& venue = *harness.venue;
    ConsoleCapture console;
    auto frames = during([&] { venue.connected.set(true); });
    EXPECT_TRUE(console.contains("Adapter is CONNECTED"));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(topic_of(frames.front()), events::Broadcast_Letter::topic);
    EXPECT_EQ(topic_of(frames.back()), events::Broadcast_PositionTokens::topic);
    // The price limits are left out along with the operative flag, although a reset does send both
    // of them, as the list of defaults shows.
    for (const auto& frame : frames) {
        EXPECT_NE(topic_of(frame), events::Broadcast_ExchangeOperative::topic);
        EXPECT_NE(topic_of(frame), events::Broadcast_MaxPrice::topic);
        EXPECT_NE(topic_of(frame), events::Broadcast_MinPrice::topic);
    }
    // Setting the value it already holds does nothing at all.
    auto again = during([&] { venue.connected.set(true); });
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(console.occurrences("Adapter is CONNECTED"), 1u);
}

// One setting followed all the way through. The same value has several forms here: the payload as
// the client writes it, the typed JSON value in the registry, the wording for console and journal,
// and the text that is broadcast, which may differ from the payload, as 1.5 and 1.50000000 do.
struct MovingSetting {
    std::string name;
    std::uint16_t command;
    std::string payload;
    std::uint16_t broadcast;
    std::string key;
    nlohmann::json stored;
    std::string line;
    std::string journal;
    std::string sent;
};

void PrintTo(const MovingSetting& value, std::ostream* os) { *os << value.name; }

class MovingSettingOverIpn : public FieldCatalogue,
                             public ::testing::WithParamInterface<MovingSetting> {};

TEST_P(MovingSettingOverIpn, IsWrittenBackLoggedJournalledAndBroadcast) {
    const auto& setting = GetParam();
    ConsoleCapture console;
    client->send(test::ipn_frame(setting.command, setting.payload));
    auto broadcast = client->wait_for([&](const std::string& frame) {
        return frame == test::ipn_frame(setting.broadcast, setting.sent);
    });
    ASSERT_TRUE(broadcast);

    // The whole file is compared, so writing one setting must not add keys for the others.
    EXPECT_EQ(nlohmann::json::parse(harness.registry_file()),
              nlohmann::json({{setting.key, setting.stored}}));
    EXPECT_TRUE(console.contains(setting.line)) << console.text();
    // The journal record comes before the setting's own broadcast.
    auto frames = client->frames();
    auto at = std::find(frames.begin(), frames.end(), *broadcast);
    // The next check reads the frame before this one, so the broadcast must not be the first in
    // the list.
    ASSERT_NE(at, frames.begin());
    EXPECT_EQ(*(at - 1), test::ipn_frame(events::Broadcast_JournalRecord::topic,
                                         items({setting.journal, "0"})));

    // The same value again changes nothing, so nothing is written or sent. Commands of one
    // connection are handled in order, so once the next one is answered this one is done.
    std::filesystem::remove(harness.folder / "configuration.json");
    client->send(test::ipn_frame(setting.command, setting.payload));
    client->send(test::ipn_frame(events::Set_CoreID::topic, "after"));
    ASSERT_TRUE(client->wait_for([](const std::string& frame) {
        return frame == test::ipn_frame(events::Broadcast_CoreID::topic, "after");
    }));
    EXPECT_EQ(client->count(
                  [&](const std::string& frame) { return topic_of(frame) == setting.broadcast; }),
              2u);  // the snapshot's and the change's
    // The file was removed before the value was repeated, so any write would have brought it back.
    // Comparing its text could not tell a needless rewrite with the same content from no write at
    // all.
    EXPECT_FALSE(std::filesystem::exists(harness.folder / "configuration.json"));
}

// A flag sent as 1 is stored as the JSON value true, and the dwell time as a number of
// milliseconds. Method 3 has no name and is shown as undefined, yet it is accepted, stored and
// broadcast as 3.
INSTANTIATE_TEST_SUITE_P(
    FiveSettings, MovingSettingOverIpn,
    ::testing::Values(
        MovingSetting{"Enabled", events::Set_MovingEnabled::topic, "1",
                      events::Broadcast_MovingEnabled::topic, "moving_enabled", true,
                      "Order moving is <ENABLED>", "[=Order moving|ENABLED=]", "1"},
        MovingSetting{"Method", events::Set_MovingMethod::topic, "3",
                      events::Broadcast_MovingMethod::topic, "moving_method", 3,
                      "Order moving method is set to <undefined>",
                      "[=Order moving method|undefined=]", "3"},
        MovingSetting{"ChaseEnabled", events::Set_MovingChaseEnabled::topic, "1",
                      events::Broadcast_MovingChaseEnabled::topic, "moving_chase_enabled", true,
                      "Order moving condition chase is <ENABLED>",
                      "[=Order moving condition chase|ENABLED=]", "1"},
        MovingSetting{"DwellTime", events::Set_MovingChaseDwellTime::topic, "1500",
                      events::Broadcast_MovingChaseDwellTime::topic, "moving_chase_dwell_time",
                      1500, "Order moving condition chase dwell time is set to <1500 ms>",
                      "[=Order moving condition chase dwell time|1500 ms=]", "1500"},
        MovingSetting{
            "SlipThreshold", events::Set_MovingChaseSlipThreshold::topic, "1.5",
            events::Broadcast_MovingChaseSlipThreshold::topic, "moving_chase_slip_threshold", 1.5,
            "Order moving condition chase slip threshold is set to <1.50000000 RPS>",
            "[=Order moving condition chase slip threshold|1.50000000 RPS=]", "1.50000000"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FieldCatalogue, TheOtherSettingsLiveInMemoryOnly) {
    ConsoleCapture console;
    auto frames = harness.broadcasts_during(*client, [&] {
        client->send(test::ipn_frame(events::Set_Letter::topic, "5"));
        client->send(test::ipn_frame(events::Set_UnitID::topic, "3"));
        client->send(test::ipn_frame(events::Set_CoreID::topic, "core-1"));
        client->send(test::ipn_frame(events::Set_CoreAddress::topic, "wss://core"));
        client->send(test::ipn_frame(events::Set_Leverage::topic, "5"));
        client->send(test::ipn_frame(events::Set_FundingsRequestInterval::topic, "30"));
        // Commands of one connection are handled in order, so the line of the last one means that
        // all six are done. The console is watched because this setting has no broadcast to wait
        // for.
        ASSERT_TRUE(console.wait_for("Funding request interval is set to <30>"));
    });
    // Six commands lead to four frames: neither the leverage nor the funding interval is broadcast
    // by its command here.
    EXPECT_EQ(decoded(frames), (Frames{{events::Broadcast_Letter::topic, "5"},
                                       {events::Broadcast_UnitID::topic, "3.000000"},
                                       {events::Broadcast_CoreID::topic, "core-1"},
                                       {events::Broadcast_CoreAddress::topic, "wss://core"}}));
    EXPECT_TRUE(console.contains("Adapter letter is set to <>"));
    EXPECT_TRUE(console.contains("Adapter Unit ID is set to <3.000000>"));
    EXPECT_TRUE(console.contains("Adapter core id is set to <core-1>"));
    EXPECT_TRUE(console.contains("Adapter core address is set to <wss://core>"));
    EXPECT_TRUE(console.contains("Adapter leverage is set to <5.000000>"));
    EXPECT_EQ(harness.venue->log.count("set_leverage_proc 5.000000"), 1u);
    EXPECT_EQ(harness.venue->fundings_request_interval.load(), std::chrono::seconds(30));
    EXPECT_EQ(harness.registry_file(), "{}");
}

// Not a number is what tick_size holds while it is unset; the list of defaults shows it as nan.
constexpr double UNKNOWN_TICK = std::numeric_limits<double>::quiet_NaN();

struct PositionPriceCase {
    const char* name;
    double tick;
    double price;
    const char* text;
};

void PrintTo(const PositionPriceCase& value, std::ostream* os) { *os << value.name; }

class PositionPriceText : public ::testing::TestWithParam<PositionPriceCase>,
                          public ServedAdapter {};

// Entry and liquidation prices carry the decimals of the selected instrument's tick, at least 2.
TEST_P(PositionPriceText, FollowsTheTicksDecimals) {
    const PositionPriceCase& c = GetParam();
    auto& venue = *harness.venue;
    // The tick has to be set before the price, because the text of the price is made with the
    // decimals of the tick in force at that moment.
    venue.tick_size.set(c.tick);
    // Both prices must follow the same rule, so each case runs once for either field; comparing
    // the pointer tells which topic to listen for.
    for (auto* price : {&venue.entry_price, &venue.liquidation_price}) {
        const std::uint16_t topic = price == &venue.entry_price
                                        ? events::Broadcast_EntryPrice::topic
                                        : events::Broadcast_LiquidationPrice::topic;
        EXPECT_EQ(sent(topic, [&] { price->set(Server::UsdAmount(c.price)); }),
                  std::vector<std::string>{c.text});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PositionPriceText,
    ::testing::Values(PositionPriceCase{"NoTick", UNKNOWN_TICK, 0.1299, "0.13"},
                      PositionPriceCase{"CoarseTick", 0.5, 2500.25, "2500.25"},
                      PositionPriceCase{"CentTick", 0.01, 2500.009, "2500.01"},
                      PositionPriceCase{"TenThousandthTick", 0.0001, 0.1299, "0.1299"},
                      PositionPriceCase{"TenThousandthTickBelowACent", 0.0001, 0.0042, "0.0042"},
                      PositionPriceCase{"FinestTick", 1e-10, 0.0000123456, "0.0000123456"}),
    [](const auto& info) { return std::string(info.param.name); });

// A change within the shown decimals is held but not sent; one that changes the text is sent.
TEST_F(FieldCatalogue, APositionPriceIsSentWhenItsTextChanges) {
    auto& venue = *harness.venue;
    venue.tick_size.set(0.0001);
    venue.entry_price.set(Server::UsdAmount(0.1234));
    const auto topic = events::Broadcast_EntryPrice::topic;
    // With four decimals 0.1234 and 0.12341 both read 0.1234, so there is nothing new to send,
    // though the field must keep the exact value for later use.
    EXPECT_TRUE(sent(topic, [&] { venue.entry_price.set(Server::UsdAmount(0.12341)); }).empty());
    EXPECT_EQ(venue.entry_price.get().value, 0.12341);
    EXPECT_EQ(sent(topic, [&] { venue.entry_price.set(Server::UsdAmount(0.1299)); }),
              std::vector<std::string>{"0.1299"});
}

// A price shown before the tick was known, or under another tick, is sent again with the new
// tick's decimals; an unset one is not.
TEST_F(FieldCatalogue, ANewTicksDecimalsSendTheShownPositionPricesAgain) {
    auto& venue = *harness.venue;
    venue.entry_price.set(Server::UsdAmount(0.1299));
    const auto sent_again = [&](double tick) {
        return decoded(during([&] { venue.tick_size.set(tick); }));
    };
    // Set without a tick, the price was shown as 0.13, and four decimals turn it into 0.1299. The
    // price is sent ahead of the tick size itself. The liquidation price is still unset and stays
    // out.
    EXPECT_EQ(sent_again(0.0001), (Frames{{events::Broadcast_EntryPrice::topic, "0.1299"},
                                          {events::Broadcast_TickSize::topic, "0.000100"}}));
    EXPECT_EQ(sent_again(0.0005), (Frames{{events::Broadcast_TickSize::topic, "0.000500"}}))
        << "the same decimals";
    EXPECT_EQ(sent_again(0.01), (Frames{{events::Broadcast_EntryPrice::topic, "0.13"},
                                        {events::Broadcast_TickSize::topic, "0.010000"}}));
    // This is set under the tick of 0.01 and outside sent_again, so its own broadcast does not
    // appear in the lists compared below.
    venue.liquidation_price.set(Server::UsdAmount(0.0561));
    EXPECT_EQ(sent_again(UNKNOWN_TICK), (Frames{{events::Broadcast_TickSize::topic, "nan"}}))
        << "two decimals while no tick is known, as under a cent's tick";
    // Both prices now get ten decimals. The tick's own text has a fixed six, so 1e-10 reads
    // 0.000000 there, and the decimals of the prices cannot be taken from that text.
    EXPECT_EQ(sent_again(1e-10),
              (Frames{{events::Broadcast_EntryPrice::topic, "0.1299000000"},
                      {events::Broadcast_LiquidationPrice::topic, "0.0561000000"},
                      {events::Broadcast_TickSize::topic, "0.000000"}}));
}

}  // namespace
}  // namespace tavro::adapters::testing
