/*
 * Drives the adapter's reference polls (instruments, account, venue time, leverage, order size
 * limits and fee rates) against a scripted local venue. A test scripts the reply for a path, calls
 * the matching fetch method, then reads the adapter's fields and, in some tests, the request the
 * venue received or the frame an IPN client got. The script must be in place before the fetch,
 * since the fetch is what asks for it. A field whose poll has written nothing reads as NaN or as a
 * named unknown value, which is how the tests tell "left alone" from "set".
 */
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::test {
namespace {

using adapters::OkxServer;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// One instrument of the fixture replies and the fields it must be mapped to. The id is the lookup
// key, formed as the ticker, a colon and the contract type; it also supplies the test's name.
struct InstrumentCase {
    std::string id;
    std::string ticker;
    double tick_size;
    double lot_size;
    ContractType type;
    std::string currency;
    std::uint32_t max_leverage;
    bool is_futures;
    bool favorite;
    double contract_value;
    std::uint32_t code;
    std::string instrument_type;
    std::string family;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the type's own
// namespace; a failure then shows the id and not a dump of the object's bytes.
void PrintTo(const InstrumentCase& value, std::ostream* os) { *os << value.id; }

// The harness is static, so the instruments are loaded once per suite and shared by its tests.
// Tests on this fixture must therefore only read from the adapter: a further fetch or a changed
// field would be seen by the tests that run later.
class InstrumentMappingTest : public ::testing::TestWithParam<InstrumentCase> {
protected:
    static void SetUpTestSuite() {
        harness = new OkxHarness();
        harness->script_reference_data();
        harness->adapter->fetch_instruments_list();
    }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
    }
    static OkxHarness* harness;
};

OkxHarness* InstrumentMappingTest::harness = nullptr;

// Looks the instrument up by its full id. The null check has to be an ASSERT, because the lines
// below it dereference the result.
TEST_P(InstrumentMappingTest, MapsTheVenueInstrument) {
    const InstrumentCase& c = GetParam();
    const auto instrument = harness->adapter->get_instrument(c.id);
    ASSERT_NE(instrument, nullptr) << c.id;
    EXPECT_EQ(instrument->ticker, c.ticker);
    EXPECT_DOUBLE_EQ(instrument->tick_size, c.tick_size);
    EXPECT_DOUBLE_EQ(instrument->lot_size, c.lot_size);
    EXPECT_EQ(instrument->contract_type, c.type);
    EXPECT_EQ(instrument->currency, c.currency);
    EXPECT_EQ(instrument->max_leverage, c.max_leverage);
    EXPECT_EQ(instrument->is_futures, c.is_futures);
    EXPECT_EQ(instrument->favorite, c.favorite);
    EXPECT_DOUBLE_EQ(instrument->contract_value, c.contract_value);
    EXPECT_EQ(instrument->instrument_code, c.code);
    EXPECT_EQ(instrument->instrument_type, c.instrument_type);
    EXPECT_EQ(instrument->instrument_family, c.family);
}

// A spot pair has no settlement currency, leverage, code or family of its own, so those are
// expected as empty text or 0, while its contract value is 1 and not 0.
INSTANTIATE_TEST_SUITE_P(
    FixtureReplies, InstrumentMappingTest,
    ::testing::Values(
        InstrumentCase{"ETH-USD-SWAP:inverse", "ETH-USD-SWAP", 0.01, 1, ContractType::inverse,
                       "ETH", 100, false, true, 10, 10459, "SWAP", "ETH-USD"},
        InstrumentCase{"BTC-USDT-SWAP:linear", "BTC-USDT-SWAP", 0.1, 0.1, ContractType::linear,
                       "USDT", 125, false, false, 0.01, 10458, "SWAP", "BTC-USDT"},
        InstrumentCase{"BTC-USD-241227:inverse", "BTC-USD-241227", 0.1, 1, ContractType::inverse,
                       "BTC", 75, true, false, 100, 2021032601, "FUTURES", "BTC-USD"},
        InstrumentCase{"ETH-USDT:spot", "ETH-USDT", 0.01, 0.000001, ContractType::spot, "", 0,
                       false, true, 1, 0, "SPOT", ""},
        InstrumentCase{"ETH-USDC:spot", "ETH-USDC", 0.01, 0.0001, ContractType::spot, "", 0, false,
                       false, 1, 0, "SPOT", ""}),
    [](const auto& info) {
        // A parameterized test's name may hold only letters, digits and underscores, so every
        // other character is replaced: "ETH-USDT:spot" becomes "ETH_USDT_spot". Two ids that
        // differ only in such characters would clash. The cast is needed because std::isalnum is
        // undefined for negative char values.
        std::string name;
        for (char c : info.param.id) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A plain TEST_F on a parameterized fixture forms a suite of its own, so SetUpTestSuite runs again
// for it with a fresh harness. It must not call GetParam, as it has no parameter.
TEST_F(InstrumentMappingTest, LoadsTheFiveInstrumentsOfTheThreeKindsInOrder) {
    std::lock_guard lock(harness->adapter->instruments_mutex);
    EXPECT_EQ(harness->adapter->instruments.size(), 5u);
    std::vector<std::string> kinds;
    // The venue's request log is filtered by path, and the queries are compared as a whole list.
    // That fixes the order of the kinds and also proves that each one was asked for exactly once.
    for (const auto& request : harness->venue.requests()) {
        if (request.path == "/api/v5/public/instruments") kinds.push_back(request.query);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"instType=FUTURES", "instType=SWAP", "instType=SPOT"}));
}

// The first three elements each lack one required text and are dropped without failing the load.
// The fourth has no "ctType", which is tolerated: it loads with the undefined contract type, and
// its id ends in ":undefined".
TEST(InstrumentsListTest, SkipsElementsWithAnEmptyIdTickOrLotAndNamesAMissingKind) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/public/instruments?instType=SWAP", R"([
        {"instId":"","tickSz":"0.1","lotSz":"1","ctType":"linear","settleCcy":"USDT"},
        {"instId":"A-SWAP","tickSz":"","lotSz":"1","ctType":"linear","settleCcy":"USDT"},
        {"instId":"B-SWAP","tickSz":"0.1","lotSz":"","ctType":"linear","settleCcy":"USDT"},
        {"instId":"C-SWAP","tickSz":"0.5","lotSz":"2","settleCcy":"USDT","lever":"3",
         "instFamily":"C","instType":"SWAP","ctVal":"1","instIdCode":7}])");
    harness.adapter->fetch_instruments_list();
    std::lock_guard lock(harness.adapter->instruments_mutex);
    ASSERT_EQ(harness.adapter->instruments.size(), 1u);
    const auto& only = *harness.adapter->instruments.begin();
    EXPECT_EQ(only->id, "C-SWAP:undefined");
    EXPECT_EQ(only->contract_type, ContractType::undefined);
}

// A swap element of the kind the venue lists, with `changes` merged in.
std::string swap_element(const std::string& ticker, const std::string& changes) {
    auto element = nlohmann::json::parse(
        R"({"instId":"","tickSz":"0.5","lotSz":"2","ctType":"linear","settleCcy":"USDT",)"
        R"("lever":"3","instFamily":"C","instType":"SWAP","ctVal":"1","instIdCode":7})");
    // The ticker is set before the merge, so `changes` could override it as well as any other
    // member.
    element["instId"] = ticker;
    // A merge patch replaces the members it names and removes those it gives as null. So
    // {"lever":"0"} changes one value, while {"instIdCode":null} yields an element without a code,
    // which is what CODE-MISSING relies on.
    element.merge_patch(nlohmann::json::parse(changes));
    return element.dump();
}

TEST(InstrumentsListTest, AnInstrumentWithANumberTheVenueCouldNotMeanIsLeftOutAndNamed) {
    // Each entry spoils one member of an otherwise good element, so a refusal can have only that
    // cause. 2147483648 is 2^31, one more than a signed 32-bit integer holds, and 3e19 exceeds
    // even an unsigned 64-bit one. CODE-TEXT shows that the code must be a JSON number, whereas
    // the tick, lot, contract value and leverage come as text.
    const std::pair<const char*, const char*> refused[] = {
        {"CODE-FLOAT", R"({"instIdCode":3e19})"},   {"CODE-WIDE", R"({"instIdCode":2147483648})"},
        {"CODE-NEGATIVE", R"({"instIdCode":-1})"},  {"CODE-TEXT", R"({"instIdCode":"7"})"},
        {"CODE-MISSING", R"({"instIdCode":null})"}, {"TICK-NAN", R"({"tickSz":"nan"})"},
        {"TICK-ZERO", R"({"tickSz":"0"})"},         {"LOT-NEGATIVE", R"({"lotSz":"-1"})"},
        {"VALUE-INF", R"({"ctVal":"inf"})"},        {"LEVER-NEGATIVE", R"({"lever":"-5"})"},
        {"LEVER-FRACTION", R"({"lever":"2.5"})"},   {"LEVER-ZERO", R"({"lever":"0"})"},
    };
    // One sound element shares the reply with the refused ones, which shows that a refusal costs
    // only the element itself and not the whole list.
    std::string data = "[" + swap_element("GOOD-SWAP", "{}");
    for (const auto& [ticker, changes] : refused) data += "," + swap_element(ticker, changes);
    OkxHarness harness;
    harness.venue.reply("/api/v5/public/instruments?instType=SWAP", data + "]");
    // Must exist before the fetch, because the messages looked for below are written while the
    // list is loaded.
    ConsoleCapture console;
    harness.adapter->fetch_instruments_list();
    std::lock_guard lock(harness.adapter->instruments_mutex);
    ASSERT_EQ(harness.adapter->instruments.size(), 1u);
    const auto& only = *harness.adapter->instruments.begin();
    EXPECT_EQ(only->ticker, "GOOD-SWAP");
    EXPECT_EQ(only->instrument_code, 7u);
    for (const auto& [ticker, changes] : refused) {
        EXPECT_NE(console.text().find(std::string("Instrument ") + ticker + " is left out"),
                  std::string::npos)
            << ticker;
    }
}

// Unlike an empty id, tick or lot, which drops one element, a missing "settleCcy" on a linear swap
// lets the JSON library's type_error leave fetch_instruments_list, so the caller has to expect an
// exception from it.
TEST(InstrumentsListTest, AnElementWithoutSettlementCurrencyFailsTheLoad) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/public/instruments?instType=SWAP",
                        R"([{"instId":"A-SWAP","tickSz":"0.1","lotSz":"1","ctType":"linear"}])");
    EXPECT_THROW(harness.adapter->fetch_instruments_list(), nlohmann::json::type_error);
}

TEST(InstrumentsListTest, ATransportFailureOfOneKindKeepsTheOthers) {
    OkxHarness harness;
    harness.script_reference_data();
    // Set after script_reference_data so that it replaces the swap reply scripted there; in the
    // opposite order the scripted reply could take its place. The futures and spot replies stay as
    // scripted.
    harness.venue.set_reply("/api/v5/public/instruments?instType=SWAP", OkxRestReply::dropped());
    harness.adapter->fetch_instruments_list();
    EXPECT_NE(harness.adapter->get_instrument("BTC-USD-241227:inverse"), nullptr);
    EXPECT_NE(harness.adapter->get_instrument("ETH-USDT:spot"), nullptr);
    EXPECT_EQ(harness.adapter->get_instrument("ETH-USD-SWAP:inverse"), nullptr);
}

using PositionMode = OkxServer::PositionMode;

// A whole reply body with the account name and position mode it must lead to. An empty `expected`
// together with the unknown mode means that the reply was not used.
struct AccountCase {
    std::string name;
    std::string reply;
    std::string expected;
    PositionMode mode;
};

void PrintTo(const AccountCase& value, std::ostream* os) { *os << value.name; }

class UserDataTest : public ::testing::TestWithParam<AccountCase> {};

// Any position mode but long/short, or none stated, is net; a reply without a result says none.
TEST_P(UserDataTest, TakesTheLabelElseTheUidOfASuccessfulReplyAndItsPositionMode) {
    OkxHarness harness;
    // `raw` takes the complete body, envelope included, which lets a case vary "code" or leave it
    // out. The tests that call `venue.reply` pass just the "data" array.
    harness.venue.set_reply("/api/v5/account/config", OkxRestReply::raw(200, GetParam().reply));
    harness.adapter->fetch_user_data();
    EXPECT_EQ(harness.adapter->exchange_account.get(), GetParam().expected);
    EXPECT_EQ(harness.adapter->position_mode.load(), GetParam().mode);
}

// Success is the text "0": the number 0 in CodeAsNumber counts as a failure, and so do empty data
// and a body of "{}". Those cases end in the unknown mode, while a successful reply that states no
// mode ends in net, so the two must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Replies, UserDataTest,
    ::testing::Values(
        AccountCase{"Label", R"({"code":"0","msg":"","data":[{"label":"main","uid":"123"}]})",
                    "main", PositionMode::net},
        AccountCase{"EmptyLabelGivesUid",
                    R"({"code":"0","msg":"","data":[{"label":"","uid":"123"}]})", "123",
                    PositionMode::net},
        AccountCase{"NoLabelGivesUid", R"({"code":"0","msg":"","data":[{"uid":"77"}]})", "77",
                    PositionMode::net},
        AccountCase{"DocumentedExampleIsInLongShortMode",
                    test::read_fixture("okx", "account_config.json"), "desk-main",
                    PositionMode::long_short},
        AccountCase{"NetMode", R"({"code":"0","msg":"","data":[{"uid":"1","posMode":"net_mode"}]})",
                    "1", PositionMode::net},
        AccountCase{"ErrorCode", R"({"code":"50111","msg":"Invalid","data":[{"label":"x"}]})", "",
                    PositionMode::unknown},
        AccountCase{"CodeAsNumber", R"({"code":0,"msg":"","data":[{"label":"x"}]})", "",
                    PositionMode::unknown},
        AccountCase{"EmptyData", R"({"code":"0","msg":"","data":[]})", "", PositionMode::unknown},
        AccountCase{"TransportFailure", "{}", "", PositionMode::unknown}),
    [](const auto& info) { return info.param.name; });

// The parameter is how many milliseconds the local clock is ahead of the venue's; a negative one
// means that it is behind.
class ServerTimeTest : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(ServerTimeTest, StoresHowFarTheLocalClockIsAhead) {
    OkxHarness harness;
    const std::int64_t ahead = GetParam();
    // The venue's time is built from the harness's clock: for a parameter of 1500 it lies 1500 ms
    // before local time, so local minus venue gives +1500. The exact comparison below works
    // because the adapter measures against that same clock and not the machine's.
    const auto local =
        std::chrono::duration_cast<std::chrono::milliseconds>(harness.now().time_since_epoch());
    harness.venue.reply("/api/v5/public/time",
                        R"([{"ts":")" + std::to_string(local.count() - ahead) + R"("}])");
    harness.adapter->fetch_server_time();
    EXPECT_EQ(harness.adapter->server_time_shift.load(), ahead);
}

INSTANTIATE_TEST_SUITE_P(Shifts, ServerTimeTest, ::testing::Values(1500, -1500, 0));

// Signed 64-bit nanoseconds reach 9223372036854.775807 ms, so 9223372036855 is the first whole
// millisecond beyond them, and its negative is out of range too. "1.5e12" would fit as a value but
// is not written as an integer. The exception comes before the shift is stored, so the unknown
// marker survives.
TEST(ServerTimeTest, AVenueTimeTheClockCannotHoldIsRefusedAndKeepsTheUnknownShift) {
    for (const std::string ts : {"9223372036855", "-9223372036855", "1.5e12", "nan"}) {
        OkxHarness harness;
        harness.venue.reply("/api/v5/public/time", R"([{"ts":")" + ts + R"("}])");
        EXPECT_THROW(harness.adapter->fetch_server_time(), std::invalid_argument) << ts;
        EXPECT_EQ(harness.adapter->server_time_shift.load(), OkxServer::UNKNOWN_TIME_SHIFT) << ts;
    }
}

// An error reply is an expected outcome: the fetch returns normally and leaves the marker, in
// contrast to a malformed time, which throws.
TEST(ServerTimeTest, AReplyWithoutDataKeepsTheUnknownShift) {
    OkxHarness harness;
    harness.venue.reply_error("/api/v5/public/time", "50001", "Service temporarily unavailable");
    harness.adapter->fetch_server_time();
    EXPECT_EQ(harness.adapter->server_time_shift.load(), OkxServer::UNKNOWN_TIME_SHIFT);
}

// An adapter with its instruments loaded, ETH-USD-SWAP selected and an IPN client ready.
class SelectedInstrumentTest : public ::testing::Test {
protected:
    // The instrument is selected before the IPN server starts, and the server must be up before a
    // client can become ready.
    void SetUp() override {
        harness.load_and_select("ETH-USD-SWAP:inverse");
        harness.serve_ipn();
        client = harness.ready_client();
    }
    // Closes the client while the harness that serves it still exists.
    void TearDown() override { client.reset(); }

    // Whether the client receives `topic` with a payload that starts with `payload`.
    bool broadcast(std::uint16_t topic, const std::string& payload) {
        // Passes over other frames until one matches. rfind with position 0 tests for a prefix
        // only, so "1492" would also accept "1492.5"; the tests that need the exact number check
        // the adapter's field as well.
        return client
            ->wait_for([&](const std::string& frame) {
                return frame.rfind(ipn_frame(topic, payload), 0) == 0;
            })
            .has_value();
    }

    // Declared before `client`, so it is destroyed after it; the client never outlives the server
    // it is connected to.
    OkxHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

// Covers the whole path of a poll: the query built from the selected instrument's ticker without
// its contract type suffix, the venue's acceptance of the request, the stored field and the
// broadcast. The leverage is sent with six decimals, unlike the limits and fee rates in the tests
// below.
TEST_F(SelectedInstrumentTest, LeveragePollAsksForTheInstrumentInCrossModeAndBroadcasts) {
    harness.venue.set_reply("/api/v5/account/leverage-info",
                            OkxRestReply::raw(200, read_fixture("okx", "leverage_info.json")));
    harness.adapter->fetch_leverage();
    const auto request = harness.venue.wait_for_request("/api/v5/account/leverage-info");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->query, "instId=ETH-USD-SWAP&mgnMode=cross");
    EXPECT_TRUE(request->accepted()) << request->refusal_code;
    EXPECT_EQ(harness.adapter->leverage.get(), 20.0);
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_Leverage::topic, "20.000000"));
}

struct LeverageCase {
    std::string name;
    std::string reply;
    // Nothing: the poll changes nothing.
    std::optional<double> expected;
};

void PrintTo(const LeverageCase& value, std::ostream* os) { *os << value.name; }

class LeverageReplyTest : public ::testing::TestWithParam<LeverageCase> {};

// Selecting an instrument leaves the leverage at NaN, so for a case without an expected value NaN
// after the poll proves that nothing was written. NaN equals nothing, itself included, hence isnan
// in that branch.
TEST_P(LeverageReplyTest, SetsTheLeverageOfEachElement) {
    OkxHarness harness;
    harness.load_and_select("ETH-USD-SWAP:inverse");
    harness.venue.set_reply("/api/v5/account/leverage-info",
                            OkxRestReply::raw(200, GetParam().reply));
    harness.adapter->fetch_leverage();
    if (GetParam().expected) {
        EXPECT_EQ(harness.adapter->leverage.get(), *GetParam().expected);
    } else {
        EXPECT_TRUE(std::isnan(harness.adapter->leverage.get()));
    }
}

// The elements are applied one after another, so 3 followed by 7 leaves 7. A reply with no
// elements, or without "data" at all, ends quietly.
INSTANTIATE_TEST_SUITE_P(
    Replies, LeverageReplyTest,
    ::testing::Values(
        LeverageCase{"Whole", R"({"code":"0","data":[{"lever":"20"}]})", 20.0},
        LeverageCase{"Fractional", R"({"code":"0","data":[{"lever":"2.5"}]})", 2.5},
        LeverageCase{"LastElementWins", R"({"code":"0","data":[{"lever":"3"},{"lever":"7"}]})",
                     7.0},
        LeverageCase{"TransportFailure", "{}", std::nullopt},
        LeverageCase{"NoData", R"({"code":"51000","msg":"Parameter error"})", std::nullopt},
        LeverageCase{"EmptyData", R"({"code":"51000","msg":"Parameter error","data":[]})",
                     std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Once "data" is present its content must be sound: an element without "lever", an empty text, or
// a "data" that is not an array throws. Compare "{}" above, which is taken as no answer.
TEST(LeverageReplyTest, AnElementWithoutLeverageOrWithAnEmptyOneFails) {
    for (const std::string reply : {R"({"data":[{"instId":"ETH-USD-SWAP"}]})",
                                    R"({"data":[{"lever":""}]})", R"({"data":"20"})"}) {
        OkxHarness harness;
        harness.load_and_select("ETH-USD-SWAP:inverse");
        harness.venue.set_reply("/api/v5/account/leverage-info", OkxRestReply::raw(200, reply));
        EXPECT_THROW(harness.adapter->fetch_leverage(), simdjson::simdjson_error) << reply;
    }
}

TEST_F(SelectedInstrumentTest, QuantityLimitsPollSetsAndBroadcastsBothLimits) {
    harness.venue.set_reply("/api/v5/account/max-size",
                            OkxRestReply::raw(200, read_fixture("okx", "max_size.json")));
    harness.adapter->fetch_order_quantity_limits();
    const auto request = harness.venue.wait_for_request("/api/v5/account/max-size");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->query, "instId=ETH-USD-SWAP&tdMode=cross");
    EXPECT_EQ(harness.adapter->max_buy_order_quantity.get().value, 1492.0);
    EXPECT_EQ(harness.adapter->max_sell_order_quantity.get().value, 1321.5);
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_MaxBuyOrderQuantity::topic, "1492"));
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_MaxSellOrderQuantity::topic, "1321.5"));
}

// The buy limit is stored before the sell limit is parsed, so a failure on the second leaves the
// first already updated. The two limits are not written as a unit.
TEST_F(SelectedInstrumentTest, QuantityLimitsKeepTheBuyLimitWhenTheSellLimitIsBad) {
    harness.venue.reply("/api/v5/account/max-size", R"([{"maxBuy":"10","maxSell":"x"}])");
    EXPECT_THROW(harness.adapter->fetch_order_quantity_limits(), std::invalid_argument);
    EXPECT_EQ(harness.adapter->max_buy_order_quantity.get().value, 10.0);
}

// With a bad buy limit the poll throws before either limit is stored. The fee rates are refused as
// a pair, so a bad maker rate leaves a good taker rate unset too. 1e307 is a finite double, but as
// a percentage it would be 1e309, beyond the largest double of about 1.8e308.
TEST_F(SelectedInstrumentTest, LimitsAndFeeRatesThatAreNoNumbersChangeNothing) {
    harness.venue.reply("/api/v5/account/max-size", R"([{"maxBuy":"inf","maxSell":"1"}])");
    EXPECT_THROW(harness.adapter->fetch_order_quantity_limits(), std::invalid_argument);
    EXPECT_TRUE(std::isnan(harness.adapter->max_buy_order_quantity.get().value));
    EXPECT_TRUE(std::isnan(harness.adapter->max_sell_order_quantity.get().value));
    for (const auto& [maker, taker] : {std::pair{"nan", "-0.0005"}, std::pair{"1e307", "0"}}) {
        harness.venue.reply("/api/v5/account/trade-fee", std::string(R"([{"maker":")") + maker +
                                                             R"(","taker":")" + taker + R"("}])");
        EXPECT_THROW(harness.adapter->fetch_fee_rates(), std::invalid_argument) << maker;
        EXPECT_TRUE(std::isnan(harness.adapter->fee_maker.get().value)) << maker;
        EXPECT_TRUE(std::isnan(harness.adapter->fee_taker.get().value)) << maker;
    }
}

// The venue's two rates as text and the percentages expected from them.
struct FeeCase {
    std::string maker;
    std::string taker;
    double fee_maker;
    double fee_taker;
};

void PrintTo(const FeeCase& value, std::ostream* os) { *os << value.maker << "/" << value.taker; }

// SelectedInstrumentTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FeeRateTest : public SelectedInstrumentTest, public ::testing::WithParamInterface<FeeCase> {};

// The venue gives a charge as a negative fraction, so the stored value is the rate times -100:
// "-0.0002" becomes 0.02, and the rebate "0.0001" becomes -0.01.
TEST_P(FeeRateTest, ShowsTheChargedRateAsAPositivePercentage) {
    const FeeCase& c = GetParam();
    harness.venue.reply("/api/v5/account/trade-fee",
                        R"([{"maker":")" + c.maker + R"(","taker":")" + c.taker + R"("}])");
    harness.adapter->fetch_fee_rates();
    const auto request = harness.venue.wait_for_request("/api/v5/account/trade-fee");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->query, "instType=SWAP");
    const double maker = harness.adapter->fee_maker.get().value;
    const double taker = harness.adapter->fee_taker.get().value;
    EXPECT_DOUBLE_EQ(maker, c.fee_maker);
    EXPECT_DOUBLE_EQ(taker, c.fee_taker);
    // Negating a floating-point zero gives -0, which compares equal to 0 and so passes the checks
    // above; only the sign bit tells them apart.
    EXPECT_FALSE(std::signbit(maker) && maker == 0) << "a zero is stored as +0";
}

INSTANTIATE_TEST_SUITE_P(Rates, FeeRateTest,
                         ::testing::Values(FeeCase{"-0.0002", "-0.0005", 0.02, 0.05},
                                           FeeCase{"0.0001", "-0.0008", -0.01, 0.08},
                                           FeeCase{"0", "0", 0, 0}));

TEST_F(SelectedInstrumentTest, FeeRatesFromTheFixtureAreBroadcast) {
    harness.venue.set_reply("/api/v5/account/trade-fee",
                            OkxRestReply::raw(200, read_fixture("okx", "trade_fee.json")));
    harness.adapter->fetch_fee_rates();
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_FeeMaker::topic, "0.02"));
    EXPECT_TRUE(broadcast(ipn::adapters::Broadcast_FeeTaker::topic, "0.05"));
}

// The fees get real values first, so the NaN found afterwards must come from the poll: rates of an
// earlier instrument are cleared, not kept. The leverage and limit polls run too, and the empty
// request log covers all three.
TEST(FeeRateWithoutInstrumentTest, SetsNotANumberWithoutAskingTheVenue) {
    OkxHarness harness;
    harness.adapter->fee_maker.set(adapters::Server::PercentAmount(0.02));
    harness.adapter->fee_taker.set(adapters::Server::PercentAmount(0.05));
    harness.adapter->fetch_fee_rates();
    harness.adapter->fetch_leverage();
    harness.adapter->fetch_order_quantity_limits();
    EXPECT_TRUE(std::isnan(harness.adapter->fee_maker.get().value));
    EXPECT_TRUE(std::isnan(harness.adapter->fee_taker.get().value));
    EXPECT_TRUE(harness.venue.requests().empty());
}

// What the venue answers for every kind of contract: the coin-margined rates, the USDT-margined
// and the USDC-margined ones.
constexpr char EVERY_RATE[] =
    R"([{"maker":"-0.0002","taker":"-0.0005","makerU":"-0.0001","takerU":"-0.0004",)"
    R"("makerUSDC":"0.00005","takerUSDC":"-0.0003","instType":"SWAP","level":"Lv5"}])";

// A selected instrument, the "instType" its query must carry and the percentages expected out of
// EVERY_RATE.
struct MarginCase {
    const char* name;
    std::shared_ptr<Instrument> instrument;
    std::string inst_type;
    double fee_maker;
    double fee_taker;
};

void PrintTo(const MarginCase& value, std::ostream* os) { *os << value.name; }

std::shared_ptr<Instrument> instrument_of(const std::string& ticker, ContractType type,
                                          const std::string& currency,
                                          const std::string& inst_type) {
    auto instrument = std::make_shared<Instrument>(
        ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.01, 1, type, currency);
    // Set separately because the constructor call above does not carry it; the fee poll sends it
    // as "instType".
    instrument->instrument_type = inst_type;
    return instrument;
}

class FeeRateByMargin : public ::testing::TestWithParam<MarginCase> {};

// The rates a robot reads are those of the selected instrument's margin: the venue's "maker" and
// "taker" are the coin-margined contracts' and spot pairs' alone.
TEST_P(FeeRateByMargin, ReadsTheRatesOfTheInstrumentsMargin) {
    const MarginCase& c = GetParam();
    OkxHarness harness;
    // Stored directly, without loading a list, so a case can use an instrument that the fixture
    // replies need not contain.
    harness.adapter->instrument.store(c.instrument);
    harness.venue.reply("/api/v5/account/trade-fee", EVERY_RATE);
    harness.adapter->fetch_fee_rates();
    const auto request = harness.venue.wait_for_request("/api/v5/account/trade-fee");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->query, "instType=" + c.inst_type);
    EXPECT_DOUBLE_EQ(harness.adapter->fee_maker.get().value, c.fee_maker);
    EXPECT_DOUBLE_EQ(harness.adapter->fee_taker.get().value, c.fee_taker);
}

// The settlement currency picks the pair of rates, not the instrument type: the USDT swap and the
// USDT future both read "makerU" -0.0001 as 0.01 and "takerU" -0.0004 as 0.04. The USDC swap's
// maker rate is a rebate, 0.00005 giving -0.005. The inverse swap and the spot pair read the plain
// "maker" and "taker".
INSTANTIATE_TEST_SUITE_P(
    Margins, FeeRateByMargin,
    ::testing::Values(
        MarginCase{"LinearUsdtSwap",
                   instrument_of("ETH-USDT-SWAP", ContractType::linear, "USDT", "SWAP"), "SWAP",
                   0.01, 0.04},
        MarginCase{"InverseSwap",
                   instrument_of("ETH-USD-SWAP", ContractType::inverse, "ETH", "SWAP"), "SWAP",
                   0.02, 0.05},
        MarginCase{"UsdcSwap", instrument_of("ETH-USDC-SWAP", ContractType::linear, "USDC", "SWAP"),
                   "SWAP", -0.005, 0.03},
        MarginCase{"UsdtFutures",
                   instrument_of("ETH-USDT-250926", ContractType::linear, "USDT", "FUTURES"),
                   "FUTURES", 0.01, 0.04},
        MarginCase{"SpotPair", instrument_of("ETH-USDT", ContractType::spot, "", "SPOT"), "SPOT",
                   0.02, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });

// A poll asked about the selected instrument whose answer comes once another is selected.
struct ChangeCase {
    const char* name;
    const char* path;
    std::string data;
    // Called on a second thread for the late answer and on the test's own thread for the second
    // poll.
    std::function<void(OkxServer&)> poll;
    // A case that watches two fields returns their sum. NaN plus a number is NaN, so the final
    // check passes only when both have been written.
    std::function<double(const OkxServer&)> field;
};

void PrintTo(const ChangeCase& value, std::ostream* os) { *os << value.name; }

class AnswerAcrossAnInstrumentChange : public ::testing::TestWithParam<ChangeCase> {};

// The answer of the instrument selected before writes nothing; the same answer asked about the
// instrument selected now is written.
TEST_P(AnswerAcrossAnInstrumentChange, WritesOnlyForTheInstrumentAskedAboutWhileSelected) {
    const ChangeCase& c = GetParam();
    OkxHarness harness;
    harness.load_and_select("ETH-USD-SWAP:inverse");
    OkxServer& adapter = *harness.adapter;
    harness.venue.reply(c.path, c.data);
    harness.venue.hold_rest_answers(c.path, true);
    // The poll blocks until its answer arrives, so it needs its own thread; launch::async
    // guarantees one, where a deferred call would not start before get().
    auto late = std::async(std::launch::async, [&] { c.poll(adapter); });
    // The instrument may be changed only after the request has reached the venue; otherwise the
    // poll might still ask about the new one and the test would prove nothing.
    ASSERT_TRUE(harness.venue.wait_for_request(c.path).has_value());
    // Ends the holding for later requests, so the second poll is answered at once; the answer
    // already held stays back until send_held_answers.
    harness.venue.hold_rest_answers(c.path, false);
    harness.select("BTC-USDT-SWAP:linear");
    // Exactly one answer was waiting, so the poll was still unanswered when the selection changed.
    EXPECT_EQ(harness.venue.send_held_answers(), 1u);
    // Waits for the late poll to finish before the field is read, and rethrows here anything it
    // threw.
    late.get();
    EXPECT_TRUE(std::isnan(c.field(adapter)));

    c.poll(adapter);
    EXPECT_FALSE(std::isnan(c.field(adapter)));
}

// The data names ETH-USD-SWAP in both rounds, yet the limits and the leverage are written in the
// second. What counts for them is the instrument selected when the poll asked, not the "instId" in
// the answer.
INSTANTIATE_TEST_SUITE_P(
    Polls, AnswerAcrossAnInstrumentChange,
    ::testing::Values(ChangeCase{"QuantityLimits", "/api/v5/account/max-size",
                                 R"([{"instId":"ETH-USD-SWAP","maxBuy":"10","maxSell":"12"}])",
                                 [](OkxServer& adapter) { adapter.fetch_order_quantity_limits(); },
                                 [](const OkxServer& adapter) {
                                     return adapter.max_buy_order_quantity.get().value +
                                            adapter.max_sell_order_quantity.get().value;
                                 }},
                      ChangeCase{"FeeRates", "/api/v5/account/trade-fee", EVERY_RATE,
                                 [](OkxServer& adapter) { adapter.fetch_fee_rates(); },
                                 [](const OkxServer& adapter) {
                                     return adapter.fee_maker.get().value +
                                            adapter.fee_taker.get().value;
                                 }},
                      ChangeCase{"Leverage", "/api/v5/account/leverage-info",
                                 R"([{"instId":"ETH-USD-SWAP","lever":"20"}])",
                                 [](OkxServer& adapter) { adapter.fetch_leverage(); },
                                 [](const OkxServer& adapter) { return adapter.leverage.get(); }},
                      // The second answer, of ETH-USD-SWAP alone, shows BTC-USDT-SWAP flat.
                      ChangeCase{"Positions", "/api/v5/account/positions",
                                 R"([{"instId":"ETH-USD-SWAP","pos":"-3","avgPx":"2500","upl":"1",)"
                                 R"("liqPx":"3000","mgnRatio":""}])",
                                 [](OkxServer& adapter) { adapter.fetch_position(); },
                                 [](const OkxServer& adapter) {
                                     // A flat position is stored as a number, so this sum stops
                                     // being NaN even though the answer holds no record of the
                                     // selected instrument.
                                     return adapter.position.get().value +
                                            adapter.upl_mark.get().value;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test
