#include "adapters/venue_numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// Decimals of every length around the digits read exactly (19, an integer up to 2^53, 22 after
// the point) and past them, read to the bit as std::from_chars reads them.
TEST(VenueDecimal, ReadsEveryDecimalToTheBitAsFromCharsDoes) {
    std::mt19937_64 random(20261214);
    const auto digits = [&random](std::size_t count, bool leading) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            const char lowest = i == 0 && leading ? '1' : '0';
            text += static_cast<char>(lowest + random() % ('9' - lowest + 1));
        }
        return text;
    };
    std::vector<std::string> texts = {"9007199254740992",         "9007199254740993",
                                      "900719925474099.3",        "0.9007199254740993",
                                      "1234567890123456789",      "0.0000000000000000000001",
                                      "0.00000000000000000000001"};
    for (int i = 0; i < 100'000; ++i) {
        const std::size_t whole = 1 + random() % 20;
        std::string text = random() % 4 == 0 ? "-" : "";
        text += random() % 5 == 0 ? "0" : digits(whole, true);
        if (random() % 4 != 0) text += "." + digits(1 + random() % 24, false);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const auto number = parse_decimal(text);
        ASSERT_TRUE(number) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*number),
                  std::bit_cast<std::uint64_t>(positive_zero(expected)))
            << text;
    }
}

// Numbers in strings as the book levels and records hold them, read through the parser, among
// them long ones that simdjson 3.0's on-demand reader alone reads far off.
TEST(VenueNumberInString, ReadsEveryNumberToTheBitAsFromCharsDoes) {
    const std::vector<std::string> texts = {
        "16493.80",
        "0",
        "1e5",
        "0.1000000000000000055511151231257827",
        "0.30000000000000004440892098500626161694526672363281250001",
        "12345.678901234567890123",
        "123456789012345678901234567890",
    };
    std::string document = "[";
    for (const std::string& text : texts) document += "\"" + text + "\" ,";
    document.back() = ']';
    simdjson::ondemand::parser parser;
    const simdjson::padded_string padded(document);
    auto document_read = parser.iterate(padded);
    auto values = document_read.get_array();
    std::size_t index = 0;
    for (auto value : values) {
        const std::string& text = texts.at(index++);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        double number = -1;
        ASSERT_EQ(read_number_in_string(value.value(), Sign::any, number), simdjson::SUCCESS)
            << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(number), std::bit_cast<std::uint64_t>(expected))
            << text;
    }
    EXPECT_EQ(index, texts.size());
}

// Numbers beyond a double, or below its smallest, that simdjson 3.0's on-demand reader alone
// takes (as 4.0e298 or as 0): refused, as std::from_chars refuses them.
TEST(VenueNumberInString, RefusesANumberBeyondADoubleOrBelowItsSmallest) {
    const std::vector<std::string> texts = {
        "0.10000000000000000000000000000000000e315",
        "123456789012345678901234567890e300",
        "1e400",
        "1e-400",
        "2e-324",
        "-2.5e-330",
        "0.000000000000000000000000000000000000001e-300",
    };
    simdjson::ondemand::parser parser;
    for (const std::string& text : texts) {
        const simdjson::padded_string padded("{\"n\":\"" + text + "\"}");
        auto document = parser.iterate(padded);
        double number = -1;
        EXPECT_EQ(read_number_in_string(document["n"].value(), Sign::any, number),
                  simdjson::NUMBER_ERROR)
            << text;
        EXPECT_EQ(number, -1) << text;
    }
}

// The number of a JSON number value, short or long, read from its text.
TEST(VenueExactNumber, ReadsAJsonNumberAsParseDecimalDoesAndNothingElse) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0", 0.0},
        {"-0.0", 0.0},
        {"1.5e3 ", 1500.0},
        {"0.1000000000000000055511151231257827", 0.1},
        {"0.10000000000000000000000000000000000e315", std::nullopt},
        {"1e-400", std::nullopt},
        {"\"0\"", std::nullopt},
        {"true", std::nullopt},
    };
    simdjson::ondemand::parser parser;
    for (const auto& [text, expected] : cases) {
        const simdjson::padded_string padded(std::string("[") + text + "]");
        auto document = parser.iterate(padded);
        EXPECT_EQ(exact_number(document.at(0).value()), expected) << text;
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
