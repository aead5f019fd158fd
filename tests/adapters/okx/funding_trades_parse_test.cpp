#include "adapters/okx/funding_trades_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "adapters/okx/json_elements.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::okx {
namespace {

using testing::JsonText;
using testing::simdjson_code;

std::string data(const std::string& record) { return R"({"data":[)" + record + "]}"; }

// The message of the tavro::exception that `action` throws, or the empty text.
template <typename Action>
std::string missing_field_message(Action action) {
    try {
        action();
    } catch (const tavro::exception& error) {
        return error.what();
    }
    return "";
}

const std::string TICKER = "BTC-USD-SWAP";

TEST(OkxFundingRecord, RatesAreReadInPercent) {
    JsonText text(
        data(R"({"fundingRate":"0.0001","fundingTime":"1630051200000","instId":"BTC-USD-SWAP",)"
             R"("instType":"SWAP","method":"next_period","nextFundingRate":"-0.00025"})"));
    const auto rates = read_funding_record(text.first(), &TICKER);
    ASSERT_TRUE(rates);
    EXPECT_DOUBLE_EQ(rates->current, 0.01);
    EXPECT_DOUBLE_EQ(rates->next, -0.025);
}

TEST(OkxFundingRecord, EmptyRatesReadAsZero) {
    JsonText text(data(R"({"instId":"BTC-USD-SWAP","fundingRate":"","nextFundingRate":""})"));
    const auto rates = read_funding_record(text.first(), &TICKER);
    ASSERT_TRUE(rates);
    EXPECT_EQ(rates->current, 0);
    EXPECT_EQ(rates->next, 0);
}

TEST(OkxFundingRecord, AnotherInstrumentGivesNoRatesOnlyWhileOneIsActive) {
    const std::string record =
        data(R"({"instId":"ETH-USD-SWAP","fundingRate":"0.1","nextFundingRate":"0.2"})");
    JsonText active(record);
    EXPECT_FALSE(read_funding_record(active.first(), &TICKER));
    JsonText none(record);
    EXPECT_TRUE(read_funding_record(none.first(), nullptr));
}

TEST(OkxFundingRecord, InstrumentOfAnotherTypeIsAcceptedOnlyWhileNoneIsActive) {
    const std::string record = data(R"({"instId":5,"fundingRate":"0.1","nextFundingRate":"0.2"})");
    JsonText active(record);
    EXPECT_EQ(simdjson_code([&] { read_funding_record(active.first(), &TICKER); }),
              simdjson::INCORRECT_TYPE);
    JsonText none(record);
    EXPECT_TRUE(read_funding_record(none.first(), nullptr));
}

TEST(OkxFundingRecord, MissingMembersNameTheMember) {
    struct Case {
        std::string record;
        std::string message;
    };
    const std::string prefix = "Field <";
    for (const Case& c : {
             Case{R"({"fundingRate":"0.1","nextFundingRate":"0.2"})", "instId"},
             Case{R"({"instId":"BTC-USD-SWAP","nextFundingRate":"0.2"})", "fundingRate"},
             Case{R"({})", "instId"},
             Case{R"("text")", "instId"},
         }) {
        JsonText text(data(c.record));
        EXPECT_EQ(missing_field_message([&] { read_funding_record(text.first(), &TICKER); }),
                  prefix + c.message + "> is required but not found in funding-rate packet")
            << c.record;
    }
}

TEST(OkxFundingRecord, MissingNextRateIsTheParsersMissingField) {
    JsonText text(data(R"({"instId":"BTC-USD-SWAP","fundingRate":"0.1"})"));
    EXPECT_EQ(simdjson_code([&] { read_funding_record(text.first(), &TICKER); }),
              simdjson::NO_SUCH_FIELD);
}

TEST(OkxFundingRecord, MalformedRateOrOneWithoutAPercentageFails) {
    for (const auto& [rate, next] :
         {std::pair{"1..2", "0"}, std::pair{"1e307", "0"}, std::pair{"0.0001", "-1e307"}}) {
        JsonText text(data(std::string(R"({"instId":"BTC-USD-SWAP","fundingRate":")") + rate +
                           R"(","nextFundingRate":")" + next + R"("})"));
        EXPECT_EQ(simdjson_code([&] { read_funding_record(text.first(), &TICKER); }),
                  simdjson::NUMBER_ERROR)
            << rate << " " << next;
    }
}

TEST(OkxTradeRecord, ReadsPriceAndQuantityAsNumbersInStrings) {
    struct Case {
        std::string px;
        std::string sz;
        double price;
        double quantity;
    };
    for (const Case& c : {Case{"42219.9", "0.12060306", 42219.9, 0.12060306},
                          Case{"2500.5", "-0", 2500.5, 0}, Case{"2.5e3", "0", 2500, 0}}) {
        JsonText text(data(R"({"instId":"BTC-USDT","px":")" + c.px + R"(","sz":")" + c.sz +
                           R"(","side":"buy"})"));
        const PublicTrade trade = read_trade_record(text.first());
        EXPECT_EQ(trade.price, c.price) << c.px;
        EXPECT_EQ(trade.quantity, c.quantity) << c.sz;
        EXPECT_FALSE(std::signbit(trade.quantity));
    }
}

TEST(OkxTradeRecord, MissingMembersNameTheMember) {
    for (const auto& [record, field] :
         {std::pair{R"({"sz":"1"})", "px"}, std::pair{R"({"px":"1"})", "sz"},
          std::pair{R"({})", "px"}, std::pair{R"([1])", "px"}}) {
        JsonText text(data(record));
        EXPECT_EQ(missing_field_message([&] { read_trade_record(text.first()); }),
                  std::string("Field <") + field + "> is required but not found in trades packet");
    }
}

TEST(OkxTradeRecord, TextsThatAreNoNumberTheVenueSendsFail) {
    for (const auto& [px, sz] :
         {std::pair{"1", ""}, std::pair{"1e999", "1"}, std::pair{"nan", "1"}, std::pair{"1", "inf"},
          std::pair{"0x10", "1"}, std::pair{" 1", "1"}, std::pair{"1", "1 "},
          std::pair{"2500.5abc", "1"}, std::pair{"-2500.5", "1"}, std::pair{"1", "-0.1"}}) {
        JsonText text(data(std::string(R"({"px":")") + px + R"(","sz":")" + sz + R"("})"));
        EXPECT_EQ(simdjson_code([&] { read_trade_record(text.first()); }), simdjson::NUMBER_ERROR)
            << px << " " << sz;
    }
    JsonText number(data(R"({"px":1,"sz":"1"})"));
    EXPECT_EQ(simdjson_code([&] { read_trade_record(number.first()); }), simdjson::INCORRECT_TYPE);
}

}  // namespace
}  // namespace tavro::adapters::okx
