#include "foundation/instrument.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using tavro::ContractType;
using tavro::Instrument;

TEST(Instrument, NewInstrumentDumpsItsNineMembersInKeyOrder) {
    const Instrument instrument("BTC-USD:inverse", "BTC-USD-SWAP", 0.01, 1, ContractType::inverse,
                                "BTC");
    EXPECT_EQ(instrument.dump().dump(),
              R"({"contract_type":2,"currency":"BTC","favorite":true,"id":"BTC-USD:inverse",)"
              R"("is_futures":false,"lot_size":1.0,"multiplier":0.0,"tick_size":0.01,)"
              R"("ticker":"BTC-USD-SWAP"})");
}

TEST(Instrument, VenueDetailsStayOutOfTheDump) {
    Instrument instrument("ETH-USDT:linear", "ETHUSDT", 0.05, 0.001, ContractType::linear, "USDT");
    instrument.multiplier = 10;
    instrument.is_futures = true;
    instrument.favorite = false;
    instrument.max_leverage = 100;
    instrument.instrument_type = "SWAP";
    instrument.instrument_family = "ETH-USDT";
    instrument.contract_value = 0.1;
    instrument.instrument_code = 42;
    EXPECT_EQ(instrument.dump().dump(),
              R"({"contract_type":1,"currency":"USDT","favorite":false,"id":"ETH-USDT:linear",)"
              R"("is_futures":true,"lot_size":0.001,"multiplier":10.0,"tick_size":0.05,)"
              R"("ticker":"ETHUSDT"})");
}

TEST(Instrument, UnknownStepsDumpAsNull) {
    const Instrument instrument("X:spot", "X", std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), ContractType::spot, "");
    EXPECT_EQ(instrument.dump().dump(),
              R"({"contract_type":4,"currency":"","favorite":true,"id":"X:spot",)"
              R"("is_futures":false,"lot_size":null,"multiplier":0.0,"tick_size":null,)"
              R"("ticker":"X"})");
}

TEST(Instrument, ContractTypeTexts) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "undefined"}, {1, "linear"}, {2, "inverse"},   {3, "undefined"},
        {4, "spot"},      {5, "pool"},   {7, "undefined"}, {-1, "undefined"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(tavro::ContractTypeHelper::code_to_str(ContractType{value}), text) << value;
    }
}

TEST(Instrument, ExchangeTexts) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""},       {1, "OKX"},  {2, ""}, {3, "Bybit"}, {4, "Uniswap"},
        {5, "KuCoin"}, {6, "MEXC"}, {7, ""}, {-3, ""}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(tavro::exchange_text(tavro::Exchange{value}), text) << value;
    }
}

TEST(Instrument, LetterTexts) {
    const std::vector<std::pair<int, std::string>> cases = {{0, ""},  {1, "A"}, {2, "B"}, {3, "C"},
                                                            {4, "D"}, {5, ""},  {-1, ""}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(tavro::letter_text(tavro::Letter{value}), text) << value;
    }
}

}  // namespace
