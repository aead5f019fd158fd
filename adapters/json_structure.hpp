#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavro::adapters {

// The deepest nesting of arrays and objects a venue text may have.
constexpr std::size_t MAX_JSON_DEPTH = 1024;

// The four blanks JSON allows between tokens.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` is one JSON value and nothing else, ignoring a leading UTF-8 byte-order mark:
// every object holds string keys, each followed by a colon and a value, members and elements are
// separated by single commas, brackets pair up, and nothing but blanks follows the value. A
// literal or number is a run of letters, digits, "+", "-" and "." that is only delimited here,
// not read; the text's strings and encoding are the parser's own first pass to check.
//
// The on-demand parser walks a text in place and trusts the structure of what it has walked: a
// text that passes this check can be read in any order without the parser losing its place.
//
// When `top_level_keys` is given, it is filled with the keys of the members of the top-level
// object as they stand between their quotes (escapes as written, repeats kept), in order; it is
// left empty for a top-level value that is no object, and holds what was met before the fault
// for a text that is not well-formed.
bool is_well_formed(std::string_view text, std::vector<std::string_view>* top_level_keys = nullptr);

}  // namespace tavro::adapters
