#include "adapters/kucoin/instrument_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {
namespace {

std::string reply_of(const std::string& elements) {
    return R"({"code":"200000","data":{"list":[)" + elements + "]}}";
}

const std::string LINEAR =
    R"({"symbol":"XBTUSDTM","tickSize":"0.1","lotSize":"1","isInverse":false,)"
    R"("settlementCurrency":"USDT","maxLeverage":"125","unitSize":"0.001"})";

TEST(InstrumentRecordsTest, BuildsLinearAndInverseInstruments) {
    const auto instruments = read_instruments(
        reply_of(LINEAR + R"(,{"symbol":"XBTUSDM","tickSize":"0.5","lotSize":"1","isInverse":true,)"
                          R"("settlementCurrency":"xbt","maxLeverage":"12.9","unitSize":0.001})"));
    ASSERT_EQ(instruments.size(), 2u);
    const Instrument& linear = *instruments[0];
    EXPECT_EQ(linear.id, "XBTUSDTM:linear");
    EXPECT_EQ(linear.ticker, "XBTUSDTM");
    EXPECT_EQ(linear.tick_size, 0.1);
    EXPECT_EQ(linear.lot_size, 1);
    EXPECT_EQ(linear.contract_type, ContractType::linear);
    EXPECT_EQ(linear.currency, "USDT");
    EXPECT_EQ(linear.max_leverage, 125u);
    EXPECT_EQ(linear.contract_value, 0.001);
    EXPECT_TRUE(linear.is_futures);
    EXPECT_FALSE(linear.favorite);

    const Instrument& inverse = *instruments[1];
    EXPECT_EQ(inverse.id, "XBTUSDM:inverse");
    EXPECT_EQ(inverse.contract_type, ContractType::inverse);
    EXPECT_EQ(inverse.currency, "XBT");
    EXPECT_EQ(inverse.max_leverage, 12u);
    // A number where the venue writes a string is not taken.
    EXPECT_EQ(inverse.contract_value, 0);
}

TEST(InstrumentRecordsTest, MarksTheFavourites) {
    const auto instruments = read_instruments(
        reply_of(R"({"symbol":"ETHUSDT","tickSize":"0.01","lotSize":"1","isInverse":false,)"
                 R"("maxLeverage":"100"})"));
    ASSERT_EQ(instruments.size(), 1u);
    EXPECT_TRUE(instruments[0]->favorite);
    EXPECT_EQ(instruments[0]->currency, "");
}

struct FailureCase {
    const char* name;
    std::string reply;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class InstrumentFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(InstrumentFailureTest, FailsTheWholeList) {
    const FailureCase& c = GetParam();
    try {
        read_instruments(c.reply);
        FAIL() << "read";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.stacktrace.back(), "tavro::adapters::kucoin::read_instruments()");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, InstrumentFailureTest,
    ::testing::Values(
        FailureCase{"EmptyList", reply_of(""), "Instruments list fetched from exchange is empty"},
        FailureCase{"VenueError", R"({"code":"400100","msg":"Too many requests"})",
                    "Too many requests"},
        FailureCase{"FailedRequest", "{}", "transport failure"},
        FailureCase{"InverseFlagAsText",
                    reply_of(R"({"symbol":"A","tickSize":"1","lotSize":"1","isInverse":"true",)"
                             R"("maxLeverage":"1"})"),
                    "Field <isInverse> is unreadable: The JSON element does not have the "
                    "requested type."},
        FailureCase{"TickSizeWithoutANumber",
                    reply_of(R"({"symbol":"A","tickSize":"x","lotSize":"1","isInverse":false,)"
                             R"("maxLeverage":"1"})"),
                    "Field <tickSize> holds no valid number: \"x\""},
        FailureCase{"LeverageUnderOne",
                    reply_of(R"({"symbol":"A","tickSize":"1","lotSize":"1","isInverse":false,)"
                             R"("maxLeverage":"0.5"})"),
                    "Field <maxLeverage> holds no valid number: \"0.5\""},
        FailureCase{"NegativeLotSize",
                    reply_of(R"({"symbol":"A","tickSize":"1","lotSize":"-1","isInverse":false,)"
                             R"("maxLeverage":"1"})"),
                    "Field <lotSize> holds no valid number: \"-1\""},
        FailureCase{"ZeroContractSize",
                    reply_of(R"({"symbol":"A","tickSize":"1","lotSize":"1","isInverse":false,)"
                             R"("maxLeverage":"1","unitSize":"0"})"),
                    "Field <unitSize> holds no valid number: \"0\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::kucoin
