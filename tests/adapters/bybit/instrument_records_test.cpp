#include "adapters/bybit/instrument_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

std::string reply_of(const std::string& elements) {
    return R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + elements + "]}}";
}

struct Expected {
    std::string id;
    double tick_size;
    double lot_size;
    ContractType contract_type;
    std::string currency;
    bool is_futures;
};

void expect_instrument(const Instrument& instrument, const Expected& expected) {
    EXPECT_EQ(instrument.id, expected.id);
    EXPECT_EQ(instrument.ticker, expected.id.substr(0, expected.id.find(':')));
    EXPECT_EQ(instrument.tick_size, expected.tick_size) << expected.id;
    EXPECT_EQ(instrument.lot_size, expected.lot_size) << expected.id;
    EXPECT_EQ(instrument.contract_type, expected.contract_type) << expected.id;
    EXPECT_EQ(instrument.currency, expected.currency) << expected.id;
    EXPECT_EQ(instrument.is_futures, expected.is_futures) << expected.id;
    EXPECT_TRUE(instrument.favorite);
    EXPECT_EQ(instrument.multiplier, 0);
    EXPECT_EQ(instrument.max_leverage, 0u);
}

TEST(BybitInstruments, ReadsTheDocumentedReplyOfEachCategory) {
    const auto linear =
        read_instruments(test::read_fixture("bybit", "instruments_linear.json"), Category::linear);
    ASSERT_EQ(linear.instruments.size(), 2u);
    expect_instrument(*linear.instruments[0],
                      {"BTCUSDT:linear", 0.1, 0.001, ContractType::linear, "USDT", false});
    expect_instrument(*linear.instruments[1],
                      {"BTCUSDT-27DEC24:linear", 0.5, 0.001, ContractType::linear, "USDT", true});

    const auto inverse = read_instruments(test::read_fixture("bybit", "instruments_inverse.json"),
                                          Category::inverse);
    ASSERT_EQ(inverse.instruments.size(), 2u);
    expect_instrument(*inverse.instruments[0],
                      {"ETHUSD:inverse", 0.05, 1, ContractType::inverse, "ETH", false});
    expect_instrument(*inverse.instruments[1],
                      {"BTCUSDH25:inverse", 0.5, 1, ContractType::inverse, "BTC", true});

    // A spot pair has no settlement coin: it settles in its quote coin.
    const auto spot =
        read_instruments(test::read_fixture("bybit", "instruments_spot.json"), Category::spot);
    ASSERT_EQ(spot.instruments.size(), 1u);
    expect_instrument(*spot.instruments[0],
                      {"BTCUSDT:spot", 0.01, 0.000001, ContractType::spot, "USDT", false});
    EXPECT_TRUE(linear.left_out.empty() && inverse.left_out.empty() && spot.left_out.empty());
}

struct ElementCase {
    const char* name;
    Category category;
    std::string element;
    // The instrument's currency; nothing when the element is skipped or left out.
    std::optional<std::string> currency;
    // A text the line of a left-out element holds.
    std::optional<std::string> left_out;
};

void PrintTo(const ElementCase& c, std::ostream* out) { *out << c.name; }

const std::string FILTERS =
    R"("priceFilter":{"tickSize":"0.5"},"lotSizeFilter":{"qtyStep":"1","basePrecision":"0.01"})";

std::string contract(const std::string& members) {
    return R"({"symbol":"X",)" + FILTERS + R"(,"contractType":"LinearPerpetual",)" + members + "}";
}

std::string pair(const std::string& members) {
    return R"({"symbol":"X",)" + FILTERS + (members.empty() ? "" : "," + members) + "}";
}

class BybitInstrumentElement : public ::testing::TestWithParam<ElementCase> {};

TEST_P(BybitInstrumentElement, IsTakenSkippedOrLeftOut) {
    const ElementCase& c = GetParam();
    const auto list = read_instruments(reply_of(c.element), c.category);
    if (c.currency) {
        ASSERT_EQ(list.instruments.size(), 1u);
        EXPECT_EQ(list.instruments[0]->currency, *c.currency);
    } else {
        EXPECT_TRUE(list.instruments.empty());
    }
    if (c.left_out) {
        ASSERT_EQ(list.left_out.size(), 1u);
        EXPECT_NE(list.left_out[0].find(*c.left_out), std::string::npos) << list.left_out[0];
    } else {
        EXPECT_TRUE(list.left_out.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BybitInstrumentElement,
    ::testing::Values(
        ElementCase{"LowerCaseSettleCoin", Category::linear, contract(R"("settleCoin":"usdt")"),
                    "USDT", std::nullopt},
        ElementCase{"NoSettleCoin", Category::linear, contract(R"("quoteCoin":"USDT")"),
                    std::nullopt, std::nullopt},
        ElementCase{
            "TickSizeAsANumber", Category::inverse,
            R"({"symbol":"X","priceFilter":{"tickSize":0.5},"lotSizeFilter":{"qtyStep":"1"},)"
            R"("settleCoin":"BTC","contractType":"InversePerpetual"})",
            std::nullopt, std::nullopt},
        ElementCase{"NoContractType", Category::linear,
                    R"({"symbol":"X",)" + FILTERS + R"(,"settleCoin":"USDT"})", std::nullopt,
                    std::nullopt},
        ElementCase{"SymbolAsANumber", Category::linear,
                    R"({"symbol":1,)" + FILTERS +
                        R"(,"settleCoin":"USDT","contractType":"LinearPerpetual"})",
                    std::nullopt, std::nullopt},
        ElementCase{"NotAnObject", Category::linear, R"(["X"])", std::nullopt, std::nullopt},
        ElementCase{"SpotSettleCoinFirst", Category::spot,
                    pair(R"("settleCoin":"usdc","quoteCoin":"USDT")"), "USDC", std::nullopt},
        ElementCase{"SpotQuoteCoinWhenSettleCoinIsNoText", Category::spot,
                    pair(R"("settleCoin":null,"quoteCoin":"usdt")"), "USDT", std::nullopt},
        ElementCase{"SpotWithoutEitherCoin", Category::spot, pair(R"("baseCoin":"BTC")"),
                    std::nullopt, std::nullopt},
        ElementCase{"SpotQuoteCoinAsANumber", Category::spot, pair(R"("quoteCoin":5)"),
                    std::nullopt, std::nullopt},
        ElementCase{
            "TickSizeThatIsNoNumber", Category::linear,
            R"({"symbol":"X","priceFilter":{"tickSize":"abc"},"lotSizeFilter":{"qtyStep":"1"},)"
            R"("settleCoin":"USDT","contractType":"LinearPerpetual"})",
            std::nullopt, R"(X is left out: field <tickSize> holds no positive number: "abc")"},
        ElementCase{"ZeroLotSize", Category::spot,
                    R"({"symbol":"X","priceFilter":{"tickSize":"1"},)"
                    R"("lotSizeFilter":{"basePrecision":"0"},"quoteCoin":"USDT"})",
                    std::nullopt, "field <basePrecision>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BybitInstruments, AReplyWithoutAListHoldsNoInstrument) {
    for (const char* reply :
         {R"({"retCode":0,"retMsg":"OK"})", R"({"retCode":0,"retMsg":"OK","result":{"list":{}}})",
          R"({"retCode":0,"retMsg":"OK","result":{"list":[]}})"}) {
        const auto list = read_instruments(reply, Category::linear);
        EXPECT_TRUE(list.instruments.empty()) << reply;
    }
}

TEST(BybitInstruments, AFailedReplyIsThrownWithTheReadersName) {
    try {
        read_instruments(R"({"retCode":10001,"retMsg":"params error"})", Category::spot);
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "params error");
        EXPECT_EQ(e.stacktrace,
                  std::vector<std::string>{"tavro::adapters::bybit::read_instruments()"});
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
