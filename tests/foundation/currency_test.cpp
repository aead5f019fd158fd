/*
 * Checks currency amounts in two roles, as text and as values to compare, which follow different
 * rules: text rounds at the last decimal, while comparison cuts digits off. Most tests build a
 * table whose results are computed while the table is filled, then loop over it and report a
 * failing row by its name or input. Two tests draw random values from fixed seeds and hold the
 * formatter against printf and the text comparison against the texts themselves. The rest pin down
 * which members an amount takes from its tag, from its constructor arguments, from assignment and
 * from copying.
 */
#include "foundation/currency.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/exception.hpp"

namespace {

using tavro::currency::ASSET;
using tavro::currency::CONT;
using tavro::currency::Currency;
using tavro::currency::PERCENT;
using tavro::currency::RPS;
using tavro::currency::USD;

// Negating this constant gives a NaN with the sign bit set, which the text tests expect to print
// as "-nan".
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Holds an already computed text, so every conversion in a table has run before the first
// comparison; the name only labels a failure.
struct TextCase {
    const char* name;
    std::string actual;
    std::string expected;
};

// Rounding works on the stored binary value, not on the decimal literal. 0.005 is stored slightly
// above the half and gives "0.01", 1.005 is stored slightly below and gives "1.00", and 0.125 is
// exact, so the tie goes to the even digit, "0.12". The same tie rule turns 2.5 with no decimals
// into "2". Signs survive on zero, NaN and infinity, and the unit is appended even to an unset
// amount.
TEST(Currency, TextFormFollowsTheDecimalsAndUnitOfEachTag) {
    const std::vector<TextCase> cases = {
        {"asset", Currency<ASSET>(1.5).as_string(false), "1.50000000"},
        {"asset with unit", Currency<ASSET>(1.5).as_string(true), "1.50000000 NTN"},
        {"conversion", static_cast<std::string>(Currency<ASSET>(1.5)), "1.50000000"},
        {"contracts with unit", Currency<CONT>(3).as_string(true), "3.00000000 NTN"},
        {"usd", Currency<USD>(1234.5).as_string(false), "1234.50"},
        {"usd with unit", Currency<USD>(1234.5).as_string(true), "1234.50 USD"},
        {"usd stored above the half", Currency<USD>(0.005).as_string(false), "0.01"},
        {"usd stored below the half", Currency<USD>(1.005).as_string(false), "1.00"},
        {"usd exact tie rounds to even", Currency<USD>(0.125).as_string(false), "0.12"},
        {"percent", Currency<PERCENT>(0.0001).as_string(false), "0.00010000"},
        {"percent with unit", Currency<PERCENT>(0.5).as_string(true), "0.50000000 %"},
        {"rps with unit", Currency<RPS>(25).as_string(true), "25.00000000 RPS"},
        {"unset asset", Currency<ASSET>().as_string(false), "nan"},
        {"unset asset with unit", Currency<ASSET>().as_string(true), "nan NTN"},
        {"unset usd", Currency<USD>().as_string(false), "nan"},
        {"negative nan", Currency<ASSET>(-nan).as_string(false), "-nan"},
        {"infinity", Currency<ASSET>(inf).as_string(false), "inf"},
        {"negative infinity", Currency<USD>(-inf).as_string(false), "-inf"},
        {"negative zero", Currency<ASSET>(-0.0).as_string(false), "-0.00000000"},
        {"negative", Currency<ASSET>(-2.25).as_string(false), "-2.25000000"},
        {"large", Currency<ASSET>(1e20).as_string(false), "100000000000000000000.00000000"},
        {"explicit unit", Currency<ASSET>(2.5, "APS", 8).as_string(true), "2.50000000 APS"},
        {"explicit decimals", Currency<ASSET>(2.5, "X", 0).as_string(true), "2 X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// Takes printf as the reference for rounding and digits, since hand-written rows cannot cover
// enough binary fractions. The ASSERT stops at the first mismatch instead of reporting thousands.
TEST(Currency, TextFormMatchesPrintfOnRandomValues) {
    std::mt19937_64 generator(20240601);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-12, 15);
    for (int i = 0; i < 20000; ++i) {
        // The exponent is a multiple of three from -36 to 45, so values range from ones that print
        // as zero up to magnitudes below 2^45, about 3.5e13.
        const double value = std::ldexp(mantissa(generator), exponent(generator) * 3);
        for (const std::uint8_t decimals : {std::uint8_t{2}, std::uint8_t{8}}) {
            char expected[512];
            // The ".*" precision must be passed as an int, hence the explicit widening of the
            // 8-bit count.
            std::snprintf(expected, sizeof expected, "%.*f", int{decimals}, value);
            ASSERT_EQ(tavro::currency::fixed_text(value, decimals), expected) << value;
        }
    }
}

// The equality of texts agrees with the texts, rounding included, near the last decimal.
TEST(Currency, SameFixedTextAgreesWithTheTexts) {
    using tavro::currency::fixed_text;
    using tavro::currency::same_fixed_text;
    std::mt19937_64 generator(20240602);
    std::uniform_real_distribution<double> base(-3000.0, 3000.0);
    std::uniform_int_distribution<int> steps(-3, 3);
    for (int i = 0; i < 20000; ++i) {
        // Ten decimals go beyond what an amount can be built with, so the free functions have to
        // work without the 32-bit scale.
        for (const std::uint8_t decimals : {std::uint8_t{2}, std::uint8_t{8}, std::uint8_t{10}}) {
            const double a = base(generator);
            // Moves b by at most three tenths of the last printed decimal, so pairs fall on both
            // sides of a rounding boundary. With 2 decimals the step is 0.001 and the gap at most
            // 0.003: 1.004 and 1.006 would print differently, 1.001 and 1.003 alike. The count is
            // promoted to int before the minus, so the exponent really is negative.
            const double b = a + steps(generator) * std::pow(10.0, -decimals - 1);
            // An 8-bit count would be streamed as a character, so it is widened to be readable in
            // the failure message.
            ASSERT_EQ(same_fixed_text(a, b, decimals),
                      fixed_text(a, decimals) == fixed_text(b, decimals))
                << a << " " << b << " " << int{decimals};
        }
    }
    EXPECT_FALSE(same_fixed_text(1.004, 1.006, 2)) << "1.00 and 1.01";
    // The integer parts differ here, yet both round to "1.00", so comparing whole parts first
    // would give the wrong answer.
    EXPECT_TRUE(same_fixed_text(0.999, 1.001, 2)) << "1.00 both";
    // From here on the comparison follows the text and not IEEE equality: NaN matches NaN of the
    // same sign, and 0.0 differs from -0.0 because the minus sign is printed.
    EXPECT_TRUE(same_fixed_text(nan, nan, 2));
    EXPECT_FALSE(same_fixed_text(nan, -nan, 2)) << "nan and -nan";
    EXPECT_FALSE(same_fixed_text(0.0, -0.0, 2));
    EXPECT_TRUE(same_fixed_text(inf, inf, 8));
}

// Counts the digits after the point once the step is written out without an exponent: 2.5e-7 is
// 0.00000025, which has 8. The result stops at 16, as 1e-20 shows, and a step that is zero,
// negative, NaN or infinite gives 0.
TEST(Currency, TheDecimalsOfAStepAreThoseOfItsShortestText) {
    using tavro::currency::decimals_of_step;
    const std::vector<std::pair<double, unsigned>> cases = {
        {0.01, 2},   {0.1, 1},  {0.5, 1},    {0.25, 2},    {1, 0},      {5, 0},
        {100, 0},    {12.5, 1}, {0.0005, 4}, {0.00001, 5}, {2.5e-7, 8}, {1e-10, 10},
        {1e-20, 16}, {0.0, 0},  {-0.01, 0},  {nan, 0},     {inf, 0},
    };
    for (const auto& [step, decimals] : cases) {
        EXPECT_EQ(decimals_of_step(step), decimals) << step;
    }
}

TEST(Currency, DefaultsComeFromTheTag) {
    // A common shape for amounts with different tags, which are different types and could not
    // share one table otherwise.
    struct Defaults {
        const char* name;
        double value;
        unsigned decimals;
        std::int32_t scale;
        // The loop reads this view after the temporary amount it came from has been destroyed, so
        // the characters of the unit must outlive the amount.
        std::string_view unit;
    };
    const auto of = [](const char* name, const auto& amount) {
        return Defaults{name, amount.value, amount.decimals, amount.scale, amount.unit};
    };
    // The expected side leaves its name empty because only the name of the actual side is used,
    // for the trace. Each scale is ten to the power of the decimals, so 3 decimals give 1000.
    const std::vector<std::pair<Defaults, Defaults>> cases = {
        {of("asset", Currency<ASSET>()), {"", nan, 8, 100000000, "NTN"}},
        {of("cont", Currency<CONT>()), {"", nan, 8, 100000000, "NTN"}},
        {of("usd", Currency<USD>()), {"", nan, 2, 100, "USD"}},
        {of("percent", Currency<PERCENT>()), {"", nan, 8, 100000000, "%"}},
        {of("rps", Currency<RPS>()), {"", nan, 8, 100000000, "RPS"}},
        {of("usd from number", Currency<USD>(7)), {"", 7, 2, 100, "USD"}},
        {of("explicit", Currency<ASSET>(0, "APS", 3)), {"", 0, 3, 1000, "APS"}},
    };
    for (const auto& [actual, expected] : cases) {
        SCOPED_TRACE(actual.name);
        // NaN is unequal to itself, so an unset value needs its own check; EXPECT_EQ would fail
        // even on a correct default.
        if (std::isnan(expected.value)) {
            EXPECT_TRUE(std::isnan(actual.value));
        } else {
            EXPECT_EQ(actual.value, expected.value);
        }
        EXPECT_EQ(actual.decimals, expected.decimals);
        EXPECT_EQ(actual.scale, expected.scale);
        EXPECT_EQ(actual.unit, expected.unit);
    }
}

// The scale is a 32-bit signed integer with a maximum of 2147483647. Nine decimals need
// 1000000000, which fits; ten need 10000000000, which does not, so construction must throw instead
// of storing an overflowed scale.
TEST(Currency, DecimalsBeyondTheScaleRangeAreRefused) {
    EXPECT_NO_THROW(Currency<ASSET>(1.0, "X", 9));
    try {
        Currency<ASSET> amount(1.0, "X", 10);
        FAIL() << "made an amount with 10 decimals: " << amount.as_string(true);
    } catch (const tavro::exception& e) {
        // The list holds just the function that computes the scale, so the constructor must let
        // the exception through without adding its own context.
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::currency::scale_of()"});
    }
}

// Serves both the equality and the ordering table; the operator under test has already run when
// the row is built.
struct EqualityCase {
    const char* name;
    bool actual;
    bool expected;
};

// Values are scaled and cut toward zero before they are compared: 0.123456781 and 0.123456789 both
// become 12345678 at eight decimals. Equal amounts can therefore print differently, since USD
// 1.234 and 1.239 both cut to 123 but round to "1.23" and "1.24". Unlike plain doubles, NaN equals
// NaN here. The 1e300 row needs a comparison that still works when the scaled value does not fit
// in 64 bits.
TEST(Currency, EqualityComparesValuesTruncatedAtTheDecimals) {
    const std::vector<EqualityCase> cases = {
        {"nan equals nan", Currency<ASSET>() == nan, true},
        {"nan differs from zero", Currency<ASSET>() == 0.0, false},
        {"zero differs from nan", Currency<ASSET>(0.0) == nan, false},
        {"unset amounts are equal", Currency<ASSET>() == Currency<ASSET>(), true},
        {"below the eighth decimal", Currency<ASSET>(2.000000001) == 2.0, true},
        {"at the eighth decimal", Currency<ASSET>(2.00000001) == 2.0, false},
        {"same truncated digits", Currency<ASSET>(0.123456781) == 0.123456789, true},
        {"truncation not rounding", Currency<ASSET>(1.000000009) == 1.0, true},
        {"truncation toward zero", Currency<ASSET>(-0.000000009) == 0.0, true},
        {"negative zero", Currency<ASSET>(-0.0) == 0.0, true},
        {"negative values", Currency<ASSET>(-1.5) == -1.5, true},
        {"usd uses two decimals", Currency<USD>(1.234) == 1.239, true},
        {"usd second decimal counts", Currency<USD>(1.23) == 1.25, false},
        {"percent uses eight decimals", Currency<PERCENT>(0.1) == 0.10000002, false},
        {"infinity equals itself", Currency<ASSET>(inf) == inf, true},
        {"infinities of both signs", Currency<ASSET>(inf) == -inf, false},
        {"infinity against nan", Currency<ASSET>(inf) == nan, false},
        {"finite against infinity", Currency<ASSET>(1.0) == inf, false},
        {"nan against infinity", Currency<ASSET>() == inf, false},
        {"beyond 64 bits", Currency<ASSET>(1e300) == 1e300, true},
        {"amounts", Currency<ASSET>(3.000000004) == Currency<ASSET>(3.000000006), true},
        {"inequality", Currency<ASSET>(3.0) != Currency<ASSET>(3.1), true},
        {"number on the left", 2.0 == Currency<ASSET>(2.000000001), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// NaN is below or equal to NaN only; against a number or an infinity, <= is false in both
// directions. A false result therefore does not prove that the left side is greater. Truncation
// comes first: 2.000000009 cuts to the same eight decimals as 2 and passes, while 2.00000001 keeps
// a one in the eighth place and fails.
TEST(Currency, OrderingComparesTruncatedValuesAndPlacesNanApart) {
    const std::vector<EqualityCase> cases = {
        {"less", Currency<RPS>(1) <= Currency<RPS>(2), true},
        {"greater", Currency<RPS>(2) <= Currency<RPS>(1), false},
        {"equal after truncation", Currency<RPS>(2.000000009) <= Currency<RPS>(2), true},
        {"above after truncation", Currency<RPS>(2.00000001) <= Currency<RPS>(2), false},
        {"negative", Currency<RPS>(-3) <= Currency<RPS>(-2), true},
        {"nan and nan", Currency<RPS>() <= Currency<RPS>(), true},
        {"nan and number", Currency<RPS>() <= Currency<RPS>(1), false},
        {"number and nan", Currency<RPS>(1) <= Currency<RPS>(), false},
        {"infinity and number", Currency<RPS>(inf) <= Currency<RPS>(1), false},
        {"number and infinity", Currency<RPS>(1) <= Currency<RPS>(inf), true},
        {"negative infinity and nan", Currency<RPS>(-inf) <= Currency<RPS>(), false},
        {"negative infinities", Currency<RPS>(-inf) <= Currency<RPS>(-inf), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

// An amount keeps the precision and unit it was built with, and assignment changes just the number
// in it. A memberwise assignment would break this by bringing in the 8 decimals and "NTN" of the
// source.
TEST(Currency, AssignmentTakesOnlyTheValue) {
    Currency<ASSET> target(0.0, "APS", 2);
    const Currency<ASSET> source(1.239);

    target = source;

    // The value is stored unrounded even though the target has two decimals; rounding to 1.24
    // happens when the text is made.
    EXPECT_EQ(target.value, 1.239);
    EXPECT_EQ(target.decimals, 2);
    EXPECT_EQ(target.scale, 100);
    EXPECT_EQ(target.unit, "APS");
    EXPECT_EQ(target.as_string(true), "1.24 APS");

    target = 4.5;
    EXPECT_EQ(target.as_string(true), "4.50 APS");

    Currency<ASSET> moved_into(0.0, "APS", 2);
    // Assigning from a temporary would select a move assignment if there is one, so that path must
    // keep the unit and decimals of the target too.
    moved_into = Currency<ASSET>(7.0);
    EXPECT_EQ(moved_into.as_string(true), "7.00 APS");
}

// The counterpart to assignment: a new amount has no precision or unit of its own to keep, so copy
// construction brings the source's along with the value.
TEST(Currency, CopyTakesEveryMember) {
    const Currency<ASSET> source(1.239, "APS", 2);

    const Currency<ASSET> copy(source);

    EXPECT_EQ(copy.value, 1.239);
    EXPECT_EQ(copy.decimals, 2);
    EXPECT_EQ(copy.scale, 100);
    EXPECT_EQ(copy.unit, "APS");
}

}  // namespace
