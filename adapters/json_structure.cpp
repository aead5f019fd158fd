#include "adapters/json_structure.hpp"

#include <bitset>

namespace tavro::adapters {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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

class Walker {
public:
    Walker(std::string_view text, std::vector<std::string_view>* top_level_keys)
        : at(text.data()), end(text.data() + text.size()), keys(top_level_keys) {
        if (text.starts_with(BYTE_ORDER_MARK)) at += BYTE_ORDER_MARK.size();
    }

    bool walk() {
        skip_blanks();
        Expect expect = Expect::value;
        while (true) {
            switch (expect) {
                case Expect::value:
                    if (!value(expect)) return false;
                    break;
                case Expect::key:
                    if (!key()) return false;
                    expect = Expect::value;
                    break;
                case Expect::after_value:
                    skip_blanks();
                    if (depth == 0) return at == end;
                    if (!after_value(expect)) return false;
                    break;
            }
        }
    }

private:
    enum class Expect { value, key, after_value };

    void skip_blanks() {
        while (at < end && is_blank(*at)) ++at;
    }

    // From the opening quote past the closing one. The runs between quotes and backslashes are
    // stepped over with one test a byte.
    bool skip_string() {
        ++at;
        while (true) {
            while (at < end && !ENDS_A_RUN.of[static_cast<unsigned char>(*at)]) ++at;
            if (at == end) return false;
            if (*at++ == '"') return true;
            if (at == end) return false;
            ++at;
        }
    }

    char closing() const { return in_object[depth] ? '}' : ']'; }

    // At a value, blanks skipped. A string, the most common value, is tested for first.
    bool value(Expect& expect) {
        if (at == end) return false;
        if (*at == '"') {
            expect = Expect::after_value;
            return skip_string();
        }
        switch (*at) {
            case '{':
            case '[':
                if (depth == MAX_JSON_DEPTH) return false;
                ++depth;
                in_object[depth] = *at == '{';
                ++at;
                skip_blanks();
                if (at < end && *at == closing()) {
                    ++at;
                    --depth;
                    expect = Expect::after_value;
                } else {
                    expect = in_object[depth] ? Expect::key : Expect::value;
                }
                return true;
            default:
                if (!is_scalar_character(*at)) return false;
                while (at < end && is_scalar_character(*at)) ++at;
                expect = Expect::after_value;
                return true;
        }
    }

    // At a member's key, blanks skipped: the key, its colon and the blanks before the value.
    bool key() {
        const char* const opening = at;
        if (at == end || *at != '"' || !skip_string()) return false;
        if (keys != nullptr && depth == 1) keys->emplace_back(opening + 1, at - opening - 2);
        skip_blanks();
        if (at == end || *at != ':') return false;
        ++at;
        skip_blanks();
        return true;
    }

    // After a value inside a container, blanks skipped.
    bool after_value(Expect& expect) {
        if (at == end) return false;
        if (*at == ',') {
            ++at;
            skip_blanks();
            expect = in_object[depth] ? Expect::key : Expect::value;
            return true;
        }
        if (*at != closing()) return false;
        ++at;
        --depth;
        return true;
    }

    const char* at;
    const char* const end;
    std::vector<std::string_view>* const keys;
    std::size_t depth = 0;
    // Per open container, by depth: an object rather than an array.
    std::bitset<MAX_JSON_DEPTH + 1> in_object;
};

}  // namespace

bool is_well_formed(std::string_view text, std::vector<std::string_view>* top_level_keys) {
    if (top_level_keys != nullptr) top_level_keys->clear();
    return Walker(text, top_level_keys).walk();
}

}  // namespace tavro::adapters
