#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

// Typed amounts: a double shown and compared with a fixed number of decimals. The tag keeps
// kinds apart at compile time and fixes the defaults; it is not stored.
namespace tavro::currency {

// Asset amount or price in the instrument's terms.
struct ASSET {};
// Quantity in contracts.
struct CONT {};
// Dollar amount.
struct USD {};
// Percentage.
struct PERCENT {};
// Ratio in ten-thousandths: (ratio - 1) * 10000.
struct RPS {};

template <typename Tag>
struct tag_defaults;

template <>
struct tag_defaults<ASSET> {
    static constexpr std::uint8_t decimals = 8;
    static constexpr std::string_view unit = "NTN";
};

template <>
struct tag_defaults<CONT> {
    static constexpr std::uint8_t decimals = 8;
    static constexpr std::string_view unit = "NTN";
};

template <>
struct tag_defaults<USD> {
    static constexpr std::uint8_t decimals = 2;
    static constexpr std::string_view unit = "USD";
};

template <>
struct tag_defaults<PERCENT> {
    static constexpr std::uint8_t decimals = 8;
    static constexpr std::string_view unit = "%";
};

template <>
struct tag_defaults<RPS> {
    static constexpr std::uint8_t decimals = 8;
    static constexpr std::string_view unit = "RPS";
};

// The most decimals an amount can carry: its scale must fit in a signed 32-bit integer.
inline constexpr std::uint8_t max_decimals = 9;

[[noreturn]] void throw_too_many_decimals(std::uint8_t decimals);

// 10^decimals; throws tavro::exception above `max_decimals`.
constexpr std::int32_t scale_of(std::uint8_t decimals) {
    constexpr std::int32_t powers[] = {1,      10,      100,      1000,      10000,
                                       100000, 1000000, 10000000, 100000000, 1000000000};
    if (decimals > max_decimals) throw_too_many_decimals(decimals);
    return powers[decimals];
}

// Equality of a and b on their values times `scale`, truncated toward zero; NaN equals NaN and
// no number. Truncating in double gives the same integers as a 64-bit conversion wherever that
// conversion is defined, and stays defined beyond it.
inline bool equal_scaled(double a, double b, std::int32_t scale) {
    if (std::isnan(a)) return std::isnan(b);
    if (std::isnan(b)) return false;
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::trunc(a * scale) == std::trunc(b * scale);
}

// a <= b on the same scaled integers; a NaN is only below or equal to another NaN.
inline bool less_or_equal_scaled(double a, double b, std::int32_t scale) {
    if (std::isnan(a)) return std::isnan(b);
    if (std::isnan(b)) return false;
    if (std::isinf(a) || std::isinf(b)) return a <= b;
    return std::trunc(a * scale) <= std::trunc(b * scale);
}

// The most decimals a step's text is given (see decimals_of_step).
inline constexpr std::uint8_t max_step_decimals = 16;

// Fixed-point text with `decimals` digits after the point: "nan", "-nan", "inf", "-inf" for the
// values that have no digits.
std::string fixed_text(double value, std::uint8_t decimals);

// Whether a and b have the same fixed_text at `decimals`, without making either text.
bool same_fixed_text(double a, double b, std::uint8_t decimals);

// The digits after the point of the shortest decimal text that reads back as `step` (0.01: 2,
// 0.0005: 4, 1e-10: 10, 0.5: 1, 5: 0), at most max_step_decimals; 0 for a step that is not a
// finite number above zero.
std::uint8_t decimals_of_step(double step);

template <typename Tag>
class Currency {
public:
    // Unset: NaN with the tag's decimals and unit.
    Currency() : Currency(std::numeric_limits<double>::quiet_NaN()) {}

    Currency(double amount)
        : value(amount),
          decimals(tag_defaults<Tag>::decimals),
          scale(scale_of(tag_defaults<Tag>::decimals)),
          unit(tag_defaults<Tag>::unit) {}

    // `unit_text` must outlive the amount (a string literal as a rule).
    Currency(double amount, std::string_view unit_text, std::uint8_t decimal_count)
        : value(amount), decimals(decimal_count), scale(scale_of(decimal_count)), unit(unit_text) {}

    Currency(const Currency& other) = default;

    // Only the value is taken: the target keeps its decimals, scale and unit.
    Currency& operator=(const Currency& other) {
        value = other.value;
        return *this;
    }

    ~Currency() = default;

    // The text form: fixed-point with this amount's decimals, no unit.
    explicit operator std::string() const { return fixed_text(value, decimals); }

    std::string as_string(const bool& with_unit) const {
        std::string text = fixed_text(value, decimals);
        if (with_unit) {
            text += ' ';
            text += unit;
        }
        return text;
    }

    bool operator==(const double& x) const { return equal_scaled(value, x, scale); }

    // Compared on the left operand's scale.
    bool operator==(const Currency& other) const { return equal_scaled(value, other.value, scale); }

    bool operator<=(const Currency& other) const {
        return less_or_equal_scaled(value, other.value, scale);
    }

    double value;
    std::uint8_t decimals;
    std::int32_t scale;
    std::string_view unit;
};

}  // namespace tavro::currency
