#include "adapters/venue_numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "adapters/json_structure.hpp"

namespace tavro::adapters {

namespace {

constexpr std::int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;

[[noreturn]] void number_error() { throw simdjson::simdjson_error(simdjson::NUMBER_ERROR); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips the digits from `at`; returns the position after them.
std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// The JSON number grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') ++at;
    if (at >= text.size() || !is_digit(text[at])) return false;
    if (text[at] == '0') {
        ++at;
    } else {
        at = skip_digits(text, at);
    }
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction = ++at;
        at = skip_digits(text, at);
        if (at == fraction) return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t exponent = at;
        at = skip_digits(text, at);
        if (at == exponent) return false;
    }
    return at == text.size();
}

bool has_sign(double number, Sign sign) {
    switch (sign) {
        case Sign::not_negative:
            return number >= 0;
        case Sign::positive:
            return number > 0;
        case Sign::any:
            break;
    }
    return true;
}

}  // namespace

// The raw token of a string value starts with its opening quote and may carry trailing blanks.
bool is_empty_string(simdjson::ondemand::value& value) {
    const std::string_view token = value.raw_json_token();
    return token.size() >= 2 && token[0] == '"' && token[1] == '"';
}

std::optional<double> parse_decimal(std::string_view text, Sign sign) {
    double number = 0;
    if (!read_short_decimal(text, number)) {
        if (!is_json_number(text)) return std::nullopt;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    }
    if (!std::isfinite(number) || !has_sign(number, sign)) return std::nullopt;
    return positive_zero(number);
}

std::optional<double> number_of_sign(double number, Sign sign) {
    if (!std::isfinite(number) || !has_sign(number, sign)) return std::nullopt;
    return positive_zero(number);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view magnitude = text.substr(negative ? 1 : 0);
    if (magnitude.empty() || magnitude.size() > 19) return std::nullopt;
    if (magnitude.size() > 1 && magnitude[0] == '0') return std::nullopt;
    // Nineteen digits stay below 2^64, so the sum cannot wrap.
    std::uint64_t value = 0;
    for (char c : magnitude) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value > LARGEST + (negative ? 1 : 0)) return std::nullopt;
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

std::optional<std::chrono::system_clock::time_point> time_of_milliseconds(
    std::int64_t milliseconds) {
    constexpr std::int64_t LIMIT =
        std::numeric_limits<std::int64_t>::max() / NANOSECONDS_PER_MILLISECOND;
    if (milliseconds > LIMIT || milliseconds < -LIMIT) return std::nullopt;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(milliseconds)));
}

double number_in_string(std::string_view text, Sign sign) {
    const auto number = parse_decimal(text, sign);
    if (!number) number_error();
    return *number;
}

std::int64_t integer_in_string(std::string_view text) {
    const auto number = parse_integer(text);
    if (!number) number_error();
    return *number;
}

std::chrono::system_clock::time_point time_in_string(std::string_view text) {
    const auto time = time_of_milliseconds(integer_in_string(text));
    if (!time) number_error();
    return *time;
}

std::uint64_t timestamp_milliseconds(std::chrono::system_clock::time_point time) {
    const auto count =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

double in_range(double number) {
    if (std::isinf(number)) number_error();
    return number;
}

double number_in_string(simdjson::ondemand::value value, double when_empty, Sign sign) {
    if (is_empty_string(value)) return when_empty;
    return required_number_in_string(value, sign);
}

simdjson::error_code read_number_in_string(simdjson::ondemand::value value, Sign sign,
                                           double& number) {
    // The on-demand parser of simdjson 3.0 reads a short number right, but for one below the
    // smallest double, which it takes as 0. It misreads some numbers of more than 19 digits,
    // where it leaves its fast path: "0.1000000000000000055511151231257827" as 4.1e-16, and
    // "0.10000000000000000000000000000000000e315", beyond a double, as 4.0e298. So a zero and a
    // number that long are read again exactly, and that reading decides. The token is its quotes
    // and the text between them, blanks after.
    constexpr std::size_t LONGEST_FAST_TOKEN = 19 + 2;
    const std::string_view token = value.raw_json_token();
    double read = 0;
    if (const auto error = value.get_double_in_string().get(read)) return error;
    if (read == 0 || token.size() > LONGEST_FAST_TOKEN) {
        const auto exact = parse_decimal(token.substr(1, token.find('"', 1) - 1));
        if (!exact) return simdjson::NUMBER_ERROR;
        read = *exact;
    }
    if (!std::isfinite(read) || !has_sign(read, sign)) return simdjson::NUMBER_ERROR;
    number = positive_zero(read);
    return simdjson::SUCCESS;
}

std::optional<double> exact_number(simdjson::ondemand::value value, Sign sign) {
    std::string_view token = value.raw_json_token();
    while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
    return parse_decimal(token, sign);
}

double unset_unless_finite(double number) {
    return std::isinf(number) ? std::numeric_limits<double>::quiet_NaN() : number;
}

double required_number_in_string(simdjson::ondemand::value value, Sign sign) {
    double number = 0;
    if (const auto error = read_number_in_string(value, sign, number)) {
        throw simdjson::simdjson_error(error);
    }
    return number;
}

}  // namespace tavro::adapters
