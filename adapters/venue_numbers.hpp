#pragma once

#include <simdjson.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

// Readers for the venue's numbers, which it writes inside JSON strings ("41006.8"). Every number
// the adapter takes from the venue goes through them: the text must be one JSON number and
// nothing else (an optional minus sign, digits without a leading zero, an optional fraction and
// exponent; no blanks, no sign "+", no "nan" or "inf", no hexadecimal, nothing after it), finite
// as a double; a zero of either sign reads as +0.
namespace tavro::adapters {

// What a number may be besides finite. The venue documents prices, sizes, tick and lot sizes
// as never negative.
enum class Sign { any, not_negative, positive };

// The number of `text`, of the sign asked; nothing when the text is refused.
std::optional<double> parse_decimal(std::string_view text, Sign sign = Sign::any);

// A decimal written (0|[1-9][0-9]*)(.[0-9]+)? with a minus sign or none, of at most 19 digits
// that make an integer up to 2^53 with at most 22 of them after the point, into `number`,
// exactly: the integer and the power of ten are then exact doubles, and the one rounding of their
// quotient is that of the decimal itself, as std::from_chars makes it. False for any other text,
// which parse_decimal reads the long way. Here for the readers that walk a text themselves.
inline bool read_short_decimal(std::string_view text, double& number) {
    static constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::size_t MOST_DIGITS = 19;
    constexpr std::uint64_t LARGEST_EXACT = std::uint64_t{1} << 53;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t at = negative ? 1 : 0;
    const std::size_t first = at;
    std::uint64_t digits = 0;
    std::size_t count = 0;
    for (; at < text.size() && is_digit(text[at]) && count < MOST_DIGITS; ++at, ++count) {
        digits = digits * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (at == first || (text[first] == '0' && at - first > 1)) return false;
    std::size_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && is_digit(text[at]) && count < MOST_DIGITS;
             ++at, ++count, ++fraction) {
            digits = digits * 10 + static_cast<std::uint64_t>(text[at] - '0');
        }
        if (fraction == 0) return false;
    }
    if (at != text.size() || digits > LARGEST_EXACT || fraction >= std::size(POWERS_OF_TEN)) {
        return false;
    }
    const double magnitude = static_cast<double>(digits) / POWERS_OF_TEN[fraction];
    number = negative ? -magnitude : magnitude;
    return true;
}
// A number the venue wrote as a JSON number, already read: itself when finite and of the sign
// asked (a zero of either sign as +0); nothing otherwise.
std::optional<double> number_of_sign(double number, Sign sign);
// An optional minus sign and 1 to 19 digits without a leading zero (a lone 0 is allowed) that
// fit a signed 64-bit integer; nothing otherwise.
std::optional<std::int64_t> parse_integer(std::string_view text);
// Venue milliseconds since the epoch as a time point of the system clock, whose nanoseconds
// reach only about 292 years either side of 1970; nothing beyond that.
std::optional<std::chrono::system_clock::time_point> time_of_milliseconds(
    std::int64_t milliseconds);
// Whole milliseconds since the epoch, truncated; a time before the epoch reads as 0.
std::uint64_t timestamp_milliseconds(std::chrono::system_clock::time_point time);

// The same readings in the parser's terms: a refused text raises simdjson's NUMBER_ERROR.
double number_in_string(std::string_view text, Sign sign = Sign::any);
std::int64_t integer_in_string(std::string_view text);
// Milliseconds since the epoch as an integer in the text, a time the clock can hold.
std::chrono::system_clock::time_point time_in_string(std::string_view text);
// A result of arithmetic on venue numbers (a rate scaled to percent, a difference) as it is,
// NaN (the unset number) included; NUMBER_ERROR when the arithmetic left the range of a double.
double in_range(double number);

// The number inside a JSON string value, read in place by the parser in the same form: SUCCESS
// with `number` set, or the parser's error (INCORRECT_TYPE for a value that is no string, for
// the empty string and for a text that does not start as a number; NUMBER_ERROR for any other
// malformed text and for one beyond a double, or below its smallest number), or NUMBER_ERROR for
// a number of another sign. A number taken is the one std::from_chars reads.
simdjson::error_code read_number_in_string(simdjson::ondemand::value value, Sign sign,
                                           double& number);

// The number of a JSON number value, read from its text as parse_decimal reads it: the parser's
// own reading of a long number may be wrong. Nothing for any other value.
std::optional<double> exact_number(simdjson::ondemand::value value, Sign sign = Sign::any);

// True when the value is the empty JSON string.
bool is_empty_string(simdjson::ondemand::value& value);

// The number inside a JSON string value, of the sign asked; `when_empty` for the empty string.
// Any other text the reading above refuses raises simdjson's error.
double number_in_string(simdjson::ondemand::value value, double when_empty, Sign sign = Sign::any);

// The number inside a JSON string value, the empty string included among the errors.
double required_number_in_string(simdjson::ondemand::value value, Sign sign = Sign::any);

// The result of a formula on venue numbers as a field holds it: an infinity (a division by zero,
// a product beyond the range of a double) becomes NaN, the unset number; every other value stays.
double unset_unless_finite(double number);

// A zero of either sign becomes +0; every other value stays.
inline double positive_zero(double value) { return value == 0.0 ? 0.0 : value; }

}  // namespace tavro::adapters
