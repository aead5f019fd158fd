#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "adapters/kucoin/funding_state.hpp"
#include "adapters/kucoin/upl_formula.hpp"

namespace tavro::adapters::kucoin {
namespace {

using namespace std::chrono_literals;
using time_point = std::chrono::system_clock::time_point;

const time_point START{std::chrono::seconds(1'700'000'000)};

std::uint64_t milliseconds_after_start(std::chrono::milliseconds later) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(START.time_since_epoch() + later)
            .count());
}

TEST(LastFundingTest, TakesTheNewestEventWhateverTheOrder) {
    LastFunding funding(START);
    const std::uint64_t t1 = milliseconds_after_start(1s);
    const std::uint64_t t2 = milliseconds_after_start(2s);
    funding.take({{t2, 0.02}, {t1, 0.01}}, START + 5s);
    EXPECT_EQ(funding.time, START + 2s);
    EXPECT_EQ(funding.rate, 0.02);
    EXPECT_TRUE(std::isnan(funding.fee));
    ASSERT_TRUE(funding.notification());
    EXPECT_FALSE(funding.notification());

    // Events not later than the one held change nothing.
    funding.take({{t1, 0.5}, {t2, 0.5}}, START + 10s);
    EXPECT_EQ(funding.rate, 0.02);
    EXPECT_FALSE(funding.notification());
}

TEST(LastFundingTest, AnEventBeforeTheStartIsNeverReported) {
    LastFunding funding(START);
    funding.take({{milliseconds_after_start(-1s), 0.01}}, START);
    EXPECT_FALSE(funding.notification());
}

struct FeeCase {
    const char* name;
    // When the ledger is asked, counted from the sighting.
    std::chrono::seconds asked_after;
    bool asks;
};

void PrintTo(const FeeCase& c, std::ostream* out) { *out << c.name; }

class FundingFeeTest : public ::testing::TestWithParam<FeeCase> {};

TEST_P(FundingFeeTest, NotifiesAgainWithTheFeeFoundWithinTenMinutes) {
    const FeeCase& c = GetParam();
    LastFunding funding(START);
    const time_point seen = START + 1min;
    funding.take({{milliseconds_after_start(30s), 0.01}}, seen);
    const auto first = funding.notification();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::isnan(first->fee));

    EXPECT_EQ(funding.wants_fee(seen + c.asked_after), c.asks);
    if (!c.asks) return;
    funding.take_fee(-0.5);
    const auto second = funding.notification();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->time, first->time);
    EXPECT_EQ(second->fee, -0.5);
    EXPECT_FALSE(funding.wants_fee(seen + c.asked_after));
}

INSTANTIATE_TEST_SUITE_P(Ledger, FundingFeeTest,
                         ::testing::Values(FeeCase{"AtOnce", 0s, true},
                                           FeeCase{"AtTenMinutes", 600s, true},
                                           FeeCase{"AfterTenMinutes", 601s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LastFundingTest, AnEmptyLedgerLeavesTheFeeUnknown) {
    LastFunding funding(START);
    funding.take({{milliseconds_after_start(30s), 0.01}}, START + 1min);
    funding.notification();
    funding.take_fee(std::nullopt);
    EXPECT_FALSE(funding.notification());
    EXPECT_TRUE(funding.wants_fee(START + 2min));
}

constexpr double UNKNOWN = std::numeric_limits<double>::quiet_NaN();

struct UplCase {
    const char* name;
    UplInputs inputs;
    double expected;
};

void PrintTo(const UplCase& c, std::ostream* out) { *out << c.name; }

class UplBestTest : public ::testing::TestWithParam<UplCase> {};

TEST_P(UplBestTest, ValuesThePositionAtTheBestPrice) {
    const UplCase& c = GetParam();
    const double upl = upl_at_best_price(c.inputs);
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(upl)) << upl;
    } else {
        EXPECT_DOUBLE_EQ(upl, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, UplBestTest,
    ::testing::Values(
        UplCase{"LinearLongAtTheBid", {ContractType::linear, 2, 100, 0.001, 110, 120}, 0.02},
        UplCase{"LinearShortAtTheAsk", {ContractType::linear, -2, 100, 0.001, 80, 90}, 0.02},
        UplCase{
            "LongWithAnEmptyBidSide", {ContractType::linear, 2, 100, 0.001, UNKNOWN, 120}, UNKNOWN},
        UplCase{"InverseLong", {ContractType::inverse, 100, 20000, 1, 25000, 25001}, 0.001},
        UplCase{"FlatPosition", {ContractType::linear, 0, UNKNOWN, UNKNOWN, UNKNOWN, UNKNOWN}, 0},
        UplCase{"UnknownPosition", {ContractType::linear, UNKNOWN, 100, 1, 110, 120}, UNKNOWN},
        UplCase{"SpotIsNotValued", {ContractType::spot, 2, 100, 1, 110, 120}, UNKNOWN},
        // Finite inputs whose worth is beyond a double, or an entry price of 0, are unknown.
        UplCase{"LinearBeyondADouble", {ContractType::linear, 1e300, 1e300, 1, 99, 101}, UNKNOWN},
        UplCase{"InverseAtAZeroEntryPrice", {ContractType::inverse, 1, 0, 1, 99, 101}, UNKNOWN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SixDigitsTest, KeepsSixSignificantDigits) {
    EXPECT_DOUBLE_EQ(six_digits(0.000123456789), 0.000123457);
    EXPECT_DOUBLE_EQ(six_digits(1234567.0), 1234570.0);
    EXPECT_TRUE(std::isinf(six_digits(std::numeric_limits<double>::infinity())));
    EXPECT_GE(six_digits(1e-320), 0);
}

}  // namespace
}  // namespace tavro::adapters::kucoin
