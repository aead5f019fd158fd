#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adapters/okx/upl_formula.hpp"

namespace tavro::adapters::okx {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(UplAtBestPrice, ClosesLongAtTheBidAndShortAtTheAsk) {
    struct Case {
        const char* name;
        UplInputs inputs;
        double expected;
    };
    const Case cases[] = {
        {"linear long", {ContractType::linear, 2, 100, 0.01, 0, 101, 102}, 0.02},
        {"linear short", {ContractType::linear, -2, 100, 0.01, 0, 99, 101}, -0.02},
        {"inverse long", {ContractType::inverse, 10, 20000, 0, 100, 25000, 25001}, 0.01},
        {"inverse short", {ContractType::inverse, -10, 20000, 0, 100, 24999, 25000}, -0.01},
        {"eight decimals", {ContractType::linear, 1, 0, 1, 0, 0.123456789, 1}, 0.12345679},
        {"flat", {ContractType::linear, 0, NaN, NaN, 0, NaN, NaN}, 0},
        {"flat negative zero", {ContractType::spot, -0.0, 1, 1, 1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        const double result = upl_at_best_price(c.inputs);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(std::signbit(result), std::signbit(c.expected)) << c.name;
    }
}

TEST(UplAtBestPrice, IsUnsetWhereNoPriceOrFormulaApplies) {
    struct Case {
        const char* name;
        UplInputs inputs;
    };
    const Case cases[] = {
        {"linear long, empty bids", {ContractType::linear, 2, 100, 0.01, 0, NaN, 101}},
        {"linear short, empty asks", {ContractType::linear, -2, 100, 0.01, 0, 99, NaN}},
        {"inverse, entry price 0", {ContractType::inverse, 10, 0, 0, 100, 25000, 25001}},
        {"inverse, closing price 0", {ContractType::inverse, 10, 20000, 0, 100, 0, 25001}},
        {"spot", {ContractType::spot, 1, 100, 1, 1, 101, 102}},
        {"undefined", {ContractType::undefined, 1, 100, 1, 1, 101, 102}},
        {"inverse, a tiny entry price",
         {ContractType::inverse, 1e10, 1e-300, 0, 100, 8476.97, 8477}},
        {"inverse, a subnormal entry price", {ContractType::inverse, 1, 5e-324, 0, 1, 1, 2}},
        {"inverse short, a tiny closing price",
         {ContractType::inverse, -1e10, 1, 0, 100, 1, 1e-300}},
        {"linear beyond a double", {ContractType::linear, 1e300, 0, 1e300, 0, 1e10, 1e10}},
    };
    for (const auto& c : cases) EXPECT_TRUE(std::isnan(upl_at_best_price(c.inputs))) << c.name;
}

}  // namespace
}  // namespace tavro::adapters::okx
