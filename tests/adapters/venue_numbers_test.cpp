#include "adapters/venue_numbers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tavro::adapters {
namespace {

using std::chrono::milliseconds;
using time_point = std::chrono::system_clock::time_point;

// The furthest venue times, in milliseconds, whose nanoseconds the clock holds.
constexpr std::int64_t LATEST_MS = std::numeric_limits<std::int64_t>::max() / 1'000'000;

TEST(VenueDecimal, RefusesEveryTextThatIsNotOneFiniteJsonNumberOfTheSignAsked) {
    struct Case {
        const char* text;
        Sign sign;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"41006.8", Sign::any, 41006.8},
        {"-0.00025", Sign::any, -0.00025},
        {"1e307", Sign::any, 1e307},
        {"0", Sign::not_negative, 0},
        {"-0", Sign::not_negative, 0},
        {"0.1", Sign::positive, 0.1},
        // What the venue documents as never negative.
        {"-5", Sign::not_negative, std::nullopt},
        {"0", Sign::positive, std::nullopt},
        {"-0.0", Sign::positive, std::nullopt},
        // Texts a lenient conversion would take.
        {"nan", Sign::any, std::nullopt},
        {"NaN", Sign::any, std::nullopt},
        {"inf", Sign::any, std::nullopt},
        {"-Infinity", Sign::any, std::nullopt},
        {"0x10", Sign::any, std::nullopt},
        {" 1", Sign::any, std::nullopt},
        {"1 ", Sign::any, std::nullopt},
        {"1.5abc", Sign::any, std::nullopt},
        {"+1", Sign::any, std::nullopt},
        {"", Sign::any, std::nullopt},
        // Beyond the range of a double.
        {"1e309", Sign::any, std::nullopt},
        {"-1e400", Sign::any, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto number = parse_decimal(c.text, c.sign);
        EXPECT_EQ(number, c.number) << '"' << c.text << '"';
        if (number && *number == 0) {
            EXPECT_FALSE(std::signbit(*number)) << c.text;
        }
    }
}

TEST(VenueInteger, TakesUpToNineteenDigitsThatFitASigned64BitInteger) {
    constexpr std::int64_t LARGEST = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t SMALLEST = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        std::optional<std::int64_t> number;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"7", 7},
        {"-42", -42},
        {"1587442022003", 1587442022003},
        {"9223372036854775807", LARGEST},
        {"-9223372036854775808", SMALLEST},
        // One past either end, and the most nineteen digits can write.
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"9999999999999999999", std::nullopt},
        {"10000000000000000000", std::nullopt},
        // Not an integer as JSON writes one.
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {"01", std::nullopt},
        {"-01", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_integer(c.text), c.number) << '"' << c.text << '"';
}

TEST(VenueTime, HoldsOnlyMillisecondsWhoseNanosecondsTheClockHolds) {
    EXPECT_EQ(time_of_milliseconds(1'700'000'000'000), time_point(milliseconds(1'700'000'000'000)));
    EXPECT_EQ(time_of_milliseconds(LATEST_MS), time_point(milliseconds(LATEST_MS)));
    EXPECT_EQ(time_of_milliseconds(-LATEST_MS), time_point(milliseconds(-LATEST_MS)));
    EXPECT_FALSE(time_of_milliseconds(LATEST_MS + 1));
    EXPECT_FALSE(time_of_milliseconds(-LATEST_MS - 1));
    EXPECT_FALSE(time_of_milliseconds(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(time_in_string("1"), time_point(milliseconds(1)));
    EXPECT_THROW(time_in_string(std::to_string(LATEST_MS + 1)), simdjson::simdjson_error);
    EXPECT_THROW(time_in_string("9223372036854775807"), simdjson::simdjson_error);
}

TEST(VenueArithmetic, RefusesOnlyAResultBeyondTheRangeOfADouble) {
    EXPECT_EQ(in_range(1e307 * 10), 1e308);
    EXPECT_TRUE(std::isnan(in_range(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_THROW(in_range(1e307 * 100), simdjson::simdjson_error);
    EXPECT_THROW(in_range(1e308 - -1e308), simdjson::simdjson_error);
}

}  // namespace
}  // namespace tavro::adapters
