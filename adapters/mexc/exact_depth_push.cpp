#include "adapters/mexc/exact_depth_push.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::mexc {

namespace {

// More digits than these make an integer the parser holds in no 64-bit type, or reads apart.
constexpr std::size_t MOST_INTEGER_DIGITS = 19;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number without a minus sign is written with these: digits, a point, an exponent and its "+".
bool is_number_character(char c) {
    return is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+';
}

// The text walked from its first character; each step takes what it expects or nothing.
class Cursor {
public:
    explicit Cursor(std::string_view text) : at(text.data()), end(text.data() + text.size()) {}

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

    // A number of a level: read as the parser reads it, or nothing for one it might read apart.
    std::optional<double> level_number() {
        const char* start = at;
        bool whole = true;
        while (at != end && is_number_character(*at)) {
            whole = whole && is_digit(*at);
            ++at;
        }
        const std::string_view token(start, static_cast<std::size_t>(at - start));
        if (whole && token.size() > MOST_INTEGER_DIGITS) return std::nullopt;
        return parse_decimal(token);
    }

    // A whole number that fits a signed 64-bit integer, as "version" and "ts" are written.
    std::optional<std::uint64_t> whole_number() {
        const char* start = at;
        while (at != end && is_digit(*at)) ++at;
        const auto number =
            parse_integer(std::string_view(start, static_cast<std::size_t>(at - start)));
        if (!number) return std::nullopt;
        return static_cast<std::uint64_t>(*number);
    }

    // The rest of a string of printable ASCII without quotes or escapes, and its closing quote.
    bool take_plain_string_rest() {
        while (at != end && *at >= ' ' && *at <= '~' && *at != '"' && *at != '\\') ++at;
        return take('"');
    }

private:
    const char* at;
    const char* end;
};

// A level list after its "[": levels of two or more numbers, separated by commas, and the "]".
bool read_levels(Cursor& text, std::vector<BookLevel>& levels) {
    levels.clear();
    if (text.take(']')) return true;
    do {
        if (!text.take('[')) return false;
        const auto price = text.level_number();
        if (!price || !text.take(',')) return false;
        const auto size = text.level_number();
        if (!size) return false;
        while (text.take(',')) {
            if (!text.level_number()) return false;
        }
        if (!text.take(']')) return false;
        levels.push_back({*price, *size});
    } while (text.take(','));
    return text.take(']');
}

}  // namespace

bool read_exact_depth_push(std::string_view text, DepthUpdate& depth) {
    Cursor cursor(text);
    if (!cursor.take(R"({"channel":"push.depth","data":{"asks":[)") ||
        !read_levels(cursor, depth.asks) || !cursor.take(R"(,"bids":[)") ||
        !read_levels(cursor, depth.bids) || !cursor.take(R"(,"version":)")) {
        return false;
    }
    const auto version = cursor.whole_number();
    if (!version || !cursor.take(R"(},"symbol":")") || !cursor.take_plain_string_rest() ||
        !cursor.take(R"(,"ts":)")) {
        return false;
    }
    const auto time = cursor.whole_number();
    if (!time || !cursor.take('}') || !cursor.at_end()) return false;
    depth.version = *version;
    depth.time = *time;
    return true;
}

}  // namespace tavro::adapters::mexc
