#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"
#include "adapters/venue_numbers.hpp"

// A venue text walked in the exact layout in which the venue writes its most common frames, for
// a reader that takes such a text without building a parser's document and leaves any other to
// the parser. Each step takes what it expects and moves past it, or says it cannot. The steps
// take only ASCII, no blank and no escape, so a text taken whole is JSON by its form, and each
// value is what the parser reads of it.
namespace tavro::adapters {

class ExactLayout {
public:
    explicit ExactLayout(std::string_view text) : at(text.data()), end(text.data() + text.size()) {}

    // The bytes `expected`, as written.
    bool take(std::string_view expected) {
        if (static_cast<std::size_t>(end - at) < expected.size() ||
            std::string_view(at, expected.size()) != expected) {
            return false;
        }
        at += expected.size();
        return true;
    }

    bool take(char expected) {
        if (at == end || *at != expected) return false;
        ++at;
        return true;
    }

    bool at_end() const { return at == end; }

    // The numbers below are NaN where they cannot be read: the value comes back in a register,
    // where an optional or a number written through a pointer went through memory, and a level's
    // two, stored apart, were then loaded as one, which the store buffer cannot forward.

    // A JSON number without a minus sign. NaN for one the parser might read apart: one of more
    // digits than a 64-bit integer holds without a point or an exponent, or one that is no finite
    // double.
    double number() {
        const char* start = at;
        bool whole = true;
        while (at != end && is_number_character(*at)) {
            whole = whole && is_digit(*at);
            ++at;
        }
        const std::string_view token(start, static_cast<std::size_t>(at - start));
        if (whole && token.size() > MOST_INTEGER_DIGITS) return UNREAD;
        return decimal(token);
    }

    // A JSON string that holds a decimal without a sign or an exponent, read as the number in it.
    double decimal_in_string() {
        if (!take('"')) return UNREAD;
        const char* start = at;
        while (at != end && (is_digit(*at) || *at == '.')) ++at;
        const double number =
            decimal(std::string_view(start, static_cast<std::size_t>(at - start)));
        return take('"') ? number : UNREAD;
    }

    // Digits that make a whole number of at most 19 digits below 2^63.
    std::optional<std::uint64_t> whole_number() {
        const char* start = at;
        while (at != end && is_digit(*at)) ++at;
        const auto number =
            parse_integer(std::string_view(start, static_cast<std::size_t>(at - start)));
        if (!number) return std::nullopt;
        return static_cast<std::uint64_t>(*number);
    }

    // The rest of a string of printable ASCII without quotes or escapes, and its closing quote.
    std::optional<std::string_view> plain_string_rest() {
        const char* start = at;
        while (at != end && *at >= ' ' && *at <= '~' && *at != '"' && *at != '\\') ++at;
        const std::string_view text(start, static_cast<std::size_t>(at - start));
        if (!take('"')) return std::nullopt;
        return text;
    }

    // A level list after its "[": levels of two or more values that `value` (number or
    // decimal_in_string) reads, separated by commas, and the "]". A level's first two values are
    // its price and size; the parser leaves the rest unread.
    bool levels_rest(std::vector<BookLevel>& levels, double (ExactLayout::*value)()) {
        levels.clear();
        if (take(']')) return true;
        do {
            if (!take('[')) return false;
            const double price = (this->*value)();
            if (std::isnan(price) || !take(',')) return false;
            const double size = (this->*value)();
            if (std::isnan(size)) return false;
            while (take(',')) {
                if (std::isnan((this->*value)())) return false;
            }
            if (!take(']')) return false;
            levels.push_back({price, size});
        } while (take(','));
        return take(']');
    }

private:
    // More digits than these make an integer the parser holds in no 64-bit type.
    static constexpr std::size_t MOST_INTEGER_DIGITS = 19;

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    static constexpr double UNREAD = std::numeric_limits<double>::quiet_NaN();

    // A token without a minus sign, read as parse_decimal reads it: the short way when it can.
    static double decimal(std::string_view token) {
        double number = 0;
        if (read_short_decimal(token, number)) return number;
        return parse_decimal(token).value_or(UNREAD);
    }
    // A number without a minus sign is written with these: digits, a point, an exponent, its "+".
    static bool is_number_character(char c) {
        return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+';
    }

    const char* at;
    const char* end;
};

}  // namespace tavro::adapters
