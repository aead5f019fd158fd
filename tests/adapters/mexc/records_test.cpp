#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/mexc/instrument_records.hpp"
#include "adapters/mexc/poll_replies.hpp"
#include "mexc_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::mexc {
namespace {

// A contract record with every member the list reads; `changes` replaces or adds members, as
// JSON members.
std::string contract(const std::string& symbol, const std::string& changes = "") {
    nlohmann::json record = {{"symbol", symbol},     {"priceUnit", 0.01},   {"volUnit", 1},
                             {"maxLeverage", 125.9}, {"futureType", 1},     {"state", 0},
                             {"baseCoin", "ETH"},    {"quoteCoin", "USDT"}, {"settleCoin", "USDT"},
                             {"apiAllowed", true},   {"contractSize", 0.01}};
    if (!changes.empty()) record.update(nlohmann::json::parse("{" + changes + "}"));
    return record.dump();
}

std::string list_of(const std::vector<std::string>& records) {
    std::string text = R"({"success":true,"code":0,"data":[)";
    for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
    return text + "]}";
}

std::vector<std::string> ids_of(const std::string& reply) {
    std::vector<std::string> ids;
    for (const auto& instrument : read_contracts(reply).instruments) ids.push_back(instrument->id);
    return ids;
}

using tavro::test::failure_of;

TEST(ContractListTest, ListsOnlyEnabledApiPerpetualsSettledInUsdtOrTheirBaseCoin) {
    const std::vector<std::string> records = {
        contract("ETH_USDT"),
        // Settled in USDT whatever the quote coin: linear.
        contract("ETH_USDC", R"("quoteCoin":"USDC")"),
        // Quoted in USD, settled in the base coin: inverse.
        contract("BTC_USD", R"("baseCoin":"BTC","quoteCoin":"USD","settleCoin":"BTC")"),
        // Left out: settled in another coin, delivery, not enabled, closed to the API, a price
        // unit that is text, no record at all.
        contract("ETH_USD", R"("quoteCoin":"USD","settleCoin":"BTC")"),
        contract("DELIVERY", R"("futureType":2)"),
        contract("PAUSED", R"("state":1)"),
        contract("NOAPI", R"("apiAllowed":false)"),
        contract("TEXTUNIT", R"("priceUnit":"0.01")"),
        "42",
    };
    EXPECT_EQ(ids_of(list_of(records)),
              (std::vector<std::string>{"ETH_USDT:linear", "ETH_USDC:linear", "BTC_USD:inverse"}));
}

TEST(ContractListTest, BuildsEachInstrumentFromItsRecord) {
    const auto instruments =
        read_contracts(
            list_of({contract("BTC_USD", R"("baseCoin":"btc","quoteCoin":"USD","settleCoin":"btc",)"
                                         R"("priceUnit":0.5,"volUnit":2,"contractSize":100)")}))
            .instruments;
    ASSERT_EQ(instruments.size(), 1u);
    const Instrument& instrument = *instruments.front();
    EXPECT_EQ(instrument.ticker, "BTC_USD");
    EXPECT_EQ(instrument.contract_type, ContractType::inverse);
    EXPECT_DOUBLE_EQ(instrument.tick_size, 0.5);
    EXPECT_DOUBLE_EQ(instrument.lot_size, 2);
    EXPECT_DOUBLE_EQ(instrument.contract_value, 100);
    // Truncated toward zero.
    EXPECT_EQ(instrument.max_leverage, 125u);
    EXPECT_EQ(instrument.currency, "BTC");
    EXPECT_TRUE(instrument.is_futures);
    EXPECT_FALSE(instrument.favorite);
    EXPECT_TRUE(read_contracts(list_of({contract("ETH_USDT")})).instruments.front()->favorite);
}

TEST(ContractListTest, ReadsTheDocumentedRecordAndLeavesItOutWhileClosedToTheApi) {
    const std::string documented = tavro::test::read_fixture("mexc", "contract_list.json");
    const ContractList closed = read_contracts(documented);
    EXPECT_TRUE(closed.instruments.empty());
    EXPECT_TRUE(closed.left_out.empty());
    std::string open = documented;
    open.replace(open.find(R"("apiAllowed": false)"), 19, R"("apiAllowed": true)");
    const auto instruments = read_contracts(open).instruments;
    ASSERT_EQ(instruments.size(), 1u);
    EXPECT_EQ(instruments.front()->id, "BTC_USDT:linear");
    EXPECT_DOUBLE_EQ(instruments.front()->contract_value, 0.0001);
    EXPECT_EQ(instruments.front()->max_leverage, 500u);
}

TEST(ContractListTest, LeavesOutAContractOfASizeOutOfRangeWithALine) {
    struct Case {
        std::string changes;
        std::string line;
    };
    const std::string left_out = "Instrument X_USDT is left out: field ";
    for (const Case& c : std::vector<Case>{
             {R"("priceUnit":0)", left_out + "<priceUnit> holds no positive number: 0"},
             {R"("priceUnit":-0.5)", left_out + "<priceUnit> holds no positive number: -0.5"},
             {R"("volUnit":-1)", left_out + "<volUnit> holds no positive number: -1"},
             {R"("volUnit":0)", left_out + "<volUnit> holds no positive number: 0"},
             {R"("contractSize":-2.5)", left_out + "<contractSize> holds no positive number: -2.5"},
             {R"("contractSize":0)", left_out + "<contractSize> holds no positive number: 0"},
             {R"("maxLeverage":-1)", left_out + "<maxLeverage> holds a negative number: -1"},
         }) {
        const ContractList list = read_contracts(
            list_of({contract("ETH_USDT"), contract("X_USDT", c.changes), contract("BTC_USDT")}));
        std::vector<std::string> ids;
        for (const auto& instrument : list.instruments) ids.push_back(instrument->id);
        EXPECT_EQ(ids, (std::vector<std::string>{"ETH_USDT:linear", "BTC_USDT:linear"}))
            << c.changes;
        EXPECT_EQ(list.left_out, std::vector<std::string>{c.line}) << c.changes;
    }
    // A contract of sizes that no order could be placed with, as a venue may send it: the first
    // size out of range is named.
    const ContractList broken = read_contracts(
        R"({"code":0,"data":[{"symbol":"BTC_USDT","priceUnit":0,"volUnit":-1,"maxLeverage":100,)"
        R"("futureType":1,"state":0,"baseCoin":"BTC","quoteCoin":"USDT","settleCoin":"USDT",)"
        R"("apiAllowed":true,"contractSize":-0.0001}]})");
    EXPECT_TRUE(broken.instruments.empty());
    EXPECT_EQ(
        broken.left_out,
        std::vector<std::string>{
            "Instrument BTC_USDT is left out: field <priceUnit> holds no positive number: 0"});
    // A maximum leverage of 0 is no size: the contract is listed. An empty list is no failure of
    // the reader; the load that finds no contract fails.
    EXPECT_EQ(read_contracts(list_of({contract("ETH_USDT", R"("maxLeverage":0)")}))
                  .instruments.front()
                  ->max_leverage,
              0u);
    const ContractList none = read_contracts(R"({"success":true,"code":0,"data":[]})");
    EXPECT_TRUE(none.instruments.empty() && none.left_out.empty());
}

TEST(ContractListTest, FailsOnWhatIsNoListOfContracts) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {"{}", "JSON parsing error"},
             {"[1]", "JSON parsing error"},
             {R"({"success":false,"code":500,"message":"System busy"})", "System busy"},
             {R"({"success":true,"code":0,"data":"x"})",
              "Member \"data\" is missing or not a list"},
             {list_of({R"({"symbol":"ETH_USDT","priceUnit":0.01,"volUnit":1,"maxLeverage":1,)"
                       R"("futureType":1,"state":0,"baseCoin":"ETH","quoteCoin":"USDT",)"
                       R"("settleCoin":"USDT","apiAllowed":true})"}),
              "Member \"contractSize\" is missing or not a number"},
             {"not json", "The text is not JSON: "},
         }) {
        EXPECT_EQ(failure_of([&] { read_contracts(c.reply); }).substr(0, c.failure.size()),
                  c.failure)
            << c.reply;
    }
}

TEST(KeyNoteTest, TakesTheNoteAndFailsWithTheVenuesWordsOtherwise) {
    EXPECT_EQ(read_key_note(R"({"apiKey":"k","note":"desk-7"})"), "desk-7");
    EXPECT_EQ(failure_of([] { read_key_note(R"({"note":""})"); }), "API Key Note is empty");
    EXPECT_EQ(failure_of([] {
                  read_key_note(R"({"code":700002,"msg":"Signature for this )"
                                R"(request is not valid."})");
              }),
              "Can't fetch the API Key Note. Server response: Signature for this request is not "
              "valid.");
    EXPECT_EQ(failure_of([] { read_key_note("<html>500</html>"); }).substr(0, 21),
              "The text is not JSON:");
}

struct PositionCase {
    const char* name;
    std::string reply;
    // Nothing when the reply holds no position.
    std::optional<PositionRecord> expected;
};

void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.name; }

class OpenPositionsTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(OpenPositionsTest, ReadsTheFirstPositionSigned) {
    const PositionCase& c = GetParam();
    const auto record = read_open_positions(c.reply);
    ASSERT_EQ(record.has_value(), c.expected.has_value());
    if (!record) return;
    EXPECT_DOUBLE_EQ(record->size, c.expected->size);
    EXPECT_EQ(std::signbit(record->size), std::signbit(c.expected->size));
    EXPECT_DOUBLE_EQ(record->entry_price, c.expected->entry_price);
    EXPECT_DOUBLE_EQ(record->liquidation_price, c.expected->liquidation_price);
    if (std::isnan(c.expected->unrealised_profit)) {
        EXPECT_TRUE(std::isnan(record->unrealised_profit));
    } else {
        EXPECT_DOUBLE_EQ(record->unrealised_profit, c.expected->unrealised_profit);
    }
}

std::string positions(const std::string& data) {
    return R"({"success":true,"code":0,"data":)" + data + "}";
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Replies, OpenPositionsTest,
    ::testing::Values(
        // The documented record has no "unRealizedPnl".
        PositionCase{"Documented", tavro::test::read_fixture("mexc", "open_positions.json"),
                     PositionRecord{"ETH_USDT", 1, 1217.3, 1211.2, NaN}},
        PositionCase{"ShortIsNegative",
                     positions(R"([{"holdVol":3,"positionType":2,"openAvgPrice":10,)"
                               R"("liquidatePrice":12,"unRealizedPnl":-0.5},)"
                               R"({"holdVol":9,"positionType":1,"openAvgPrice":1,)"
                               R"("liquidatePrice":1}])"),
                     PositionRecord{"", -3, 10, 12, -0.5}},
        // A record without a side is read as a long; a closed short is 0, not -0.
        PositionCase{"NoPositionType",
                     positions(R"([{"holdVol":2,"openAvgPrice":10,"liquidatePrice":0}])"),
                     PositionRecord{"", 2, 10, 0, NaN}},
        PositionCase{"ClosedShort",
                     positions(R"([{"holdVol":0,"positionType":2,"openAvgPrice":0,)"
                               R"("liquidatePrice":0,"unRealizedPnl":0}])"),
                     PositionRecord{"", 0, 0, 0, 0}},
        PositionCase{"EmptyList", positions("[]"), std::nullopt},
        PositionCase{"EmptyObject", positions("{}"), std::nullopt},
        PositionCase{"Null", positions("null"), std::nullopt},
        PositionCase{"NoData", R"({"success":true,"code":0})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenPositionsTest, FailsWithTheVenuesMessageOrWhatCannotBeRead) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"success":false,"code":602,"message":"Signature verification failed!"})",
              "Error while fetching position: Signature verification failed!"},
             {"{}", "Error while fetching position: {}"},
             {positions(R"({"holdVol":1})"), "Member \"data\" is not a list of positions"},
             {positions(R"([{"holdVol":1,"openAvgPrice":1}])"),
              "Member \"liquidatePrice\" is missing or not a number"},
             {positions(R"([7])"), "A position is no JSON object"},
             // The size is unsigned, the side is "positionType": a negative size is no short.
             {positions(R"([{"symbol":"BTC_USDT","holdVol":-5,"positionType":2,)"
                        R"("openAvgPrice":100,"liquidatePrice":150}])"),
              "Member \"holdVol\" holds a number out of range: -5"},
             {positions(R"([{"holdVol":5,"positionType":1,"openAvgPrice":-100,)"
                        R"("liquidatePrice":150}])"),
              "Member \"openAvgPrice\" holds a number out of range: -100"},
             {positions(R"([{"holdVol":5,"positionType":1,"openAvgPrice":100,)"
                        R"("liquidatePrice":-0.5}])"),
              "Member \"liquidatePrice\" holds a number out of range: -0.5"},
             {positions(R"([{"holdVol":5,"positionType":3,"openAvgPrice":1,"liquidatePrice":1}])"),
              "Member \"positionType\" is neither 1 nor 2: 3"},
             {positions(R"([{"holdVol":5,"positionType":"2","openAvgPrice":1,)"
                        R"("liquidatePrice":1}])"),
              "Member \"positionType\" is neither 1 nor 2: \"2\""},
             {positions(R"([{"holdVol":5,"positionType":null,"openAvgPrice":1,)"
                        R"("liquidatePrice":1}])"),
              "Member \"positionType\" is neither 1 nor 2: null"},
         }) {
        EXPECT_EQ(failure_of([&] { read_open_positions(c.reply); }), c.failure) << c.reply;
    }
}

TEST(PriceReplyTest, ReadsThePriceAndItsTimeOfACodeZeroReply) {
    const auto reading = read_price_reply(
        R"({"success":true,"code":0,"data":{"symbol":"ETH_USDT","fairPrice":2031.5,)"
        R"("timestamp":1700000000123}})",
        "fairPrice");
    ASSERT_TRUE(reading);
    EXPECT_DOUBLE_EQ(reading->price, 2031.5);
    EXPECT_EQ(reading->time.time_since_epoch(), std::chrono::milliseconds(1700000000123));
    EXPECT_FALSE(read_price_reply(R"({"success":false,"code":1001,"message":"x"})", "fairPrice"));
    EXPECT_FALSE(read_price_reply("{}", "fairPrice"));
    EXPECT_EQ(
        failure_of([] { read_price_reply(R"({"code":0,"data":{"timestamp":1}})", "indexPrice"); }),
        "Member \"indexPrice\" is missing or not a number");
    EXPECT_EQ(failure_of([] { read_price_reply(R"({"code":"0"})", "indexPrice"); }),
              "Member \"code\" is missing or not an integer");
    EXPECT_EQ(failure_of([] {
                  read_price_reply(R"({"code":0,"data":{"fairPrice":-5,"timestamp":1}})",
                                   "fairPrice");
              }),
              "Member \"fairPrice\" holds a number out of range: -5");
}

}  // namespace
}  // namespace tavro::adapters::mexc
