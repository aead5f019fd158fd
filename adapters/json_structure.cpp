#include "adapters/json_structure.hpp"

#include <bitset>

namespace tavro::adapters {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What a literal or a number is made of. The parser's fast first pass takes some other bytes
// outside strings for structural characters (a 0x1A for a colon, a 0x0C for a comma), so any
// other byte there makes the text malformed.
bool is_scalar_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.';
}

// The bytes that end a run inside a string: its closing quote and a backslash.
struct RunEnds {
    bool of[256] = {};
    constexpr RunEnds() {
        of[static_cast<unsigned char>('"')] = true;
        of[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr RunEnds ENDS_A_RUN;

const char* skip_blanks(const char* at, const char* end) {
    while (at < end && is_blank(*at)) ++at;
    return at;
}

// From past the opening quote to past the closing one, or null when the text ends first. The
// runs between quotes and backslashes are stepped over with one test a byte: venue strings are
// short, and a wider test would make every string wait for its result.
const char* skip_string(const char* at, const char* end) {
    while (true) {
        while (at < end && !ENDS_A_RUN.of[static_cast<unsigned char>(*at)]) ++at;
        if (at == end) return nullptr;
        if (*at++ == '"') return at;
        if (at == end) return nullptr;
        ++at;
    }
}

}  // namespace

// One pass over the text, each step jumping straight to what may come next: a value, a member's
// key, or what follows a value (a comma, the closing bracket of its container, or the end).
bool is_well_formed(std::string_view text, std::vector<std::string_view>* top_level_keys) {
    if (top_level_keys != nullptr) top_level_keys->clear();
    const char* at = text.data();
    const char* const end = at + text.size();
    if (text.starts_with(BYTE_ORDER_MARK)) at += BYTE_ORDER_MARK.size();
    std::size_t depth = 0;
    // Per open container, by depth: an object rather than an array.
    std::bitset<MAX_JSON_DEPTH + 1> in_object;
    at = skip_blanks(at, end);

value:  // Blanks skipped. A string, the most common value, is tested for first.
    if (at == end) return false;
    if (*at == '"') {
        at = skip_string(at + 1, end);
        if (at == nullptr) return false;
        goto after_value;
    }
    if (*at == '{' || *at == '[') {
        if (depth == MAX_JSON_DEPTH) return false;
        const bool object = *at == '{';
        in_object[++depth] = object;
        at = skip_blanks(at + 1, end);
        if (at < end && *at == (object ? '}' : ']')) {
            ++at;
            --depth;
            goto after_value;
        }
        if (object) goto key;
        goto value;
    }
    if (!is_scalar_character(*at)) return false;
    ++at;
    while (at < end && is_scalar_character(*at)) ++at;

after_value:
    at = skip_blanks(at, end);
    if (depth == 0) return at == end;
    if (at == end) return false;
    if (*at == ',') {
        at = skip_blanks(at + 1, end);
        if (in_object[depth]) goto key;
        goto value;
    }
    if (*at != (in_object[depth] ? '}' : ']')) return false;
    ++at;
    --depth;
    goto after_value;

key:  // Blanks skipped: the key, its colon and the blanks before the value.
    if (at == end || *at != '"') return false;
    {
        const char* const opening = at;
        at = skip_string(at + 1, end);
        if (at == nullptr) return false;
        if (top_level_keys != nullptr && depth == 1) {
            top_level_keys->emplace_back(opening + 1, at - opening - 2);
        }
    }
    at = skip_blanks(at, end);
    if (at == end || *at != ':') return false;
    at = skip_blanks(at + 1, end);
    goto value;
}

}  // namespace tavro::adapters
