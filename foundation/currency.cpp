#include "foundation/currency.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <string_view>
#include <system_error>

#include "foundation/exception.hpp"

namespace tavro::currency {

namespace {

// The longest finite double has 309 integer digits; a sign, a point and the decimals follow.
constexpr std::size_t TEXT_CAPACITY = 320 + std::max(max_decimals, max_step_decimals);

using TextBuffer = std::array<char, TEXT_CAPACITY>;

std::string_view write_fixed(TextBuffer& buffer, double value, std::uint8_t decimals,
                             const char* context) {
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc{})
        throw tavro::exception("Amount does not fit its text buffer", context);
    return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

}  // namespace

void throw_too_many_decimals(std::uint8_t decimals) {
    throw tavro::exception("An amount cannot carry " + std::to_string(decimals) + " decimals",
                           "tavro::currency::scale_of()");
}

std::string fixed_text(double value, std::uint8_t decimals) {
    TextBuffer buffer;
    return std::string(write_fixed(buffer, value, decimals, "tavro::currency::fixed_text()"));
}

bool same_fixed_text(double a, double b, std::uint8_t decimals) {
    if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) return true;
    static constexpr char CONTEXT[] = "tavro::currency::same_fixed_text()";
    TextBuffer first;
    TextBuffer second;
    return write_fixed(first, a, decimals, CONTEXT) == write_fixed(second, b, decimals, CONTEXT);
}

std::uint8_t decimals_of_step(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    // The shortest scientific text, "2.5e-07": the digits after its point, less the exponent.
    std::array<char, 32> buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), step,
                                            std::chars_format::scientific);
    if (error != std::errc{}) return max_step_decimals;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    const auto exponent_at = text.find('e');
    const auto point = text.find('.');
    const long fraction_digits =
        point == std::string_view::npos ? 0 : static_cast<long>(exponent_at - point - 1);
    // The exponent is written with its sign, "+" included, which std::from_chars does not read.
    const bool negative = text[exponent_at + 1] == '-';
    long exponent = 0;
    std::from_chars(text.data() + exponent_at + 2, text.data() + text.size(), exponent);
    if (negative) exponent = -exponent;
    return static_cast<std::uint8_t>(
        std::clamp<long>(fraction_digits - exponent, 0, max_step_decimals));
}

}  // namespace tavro::currency
