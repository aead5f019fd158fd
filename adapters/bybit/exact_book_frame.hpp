#pragma once

#include <string_view>

#include "adapters/bybit/market_data_parse.hpp"

// The order-book frame read straight from its text when the text stands exactly in the venue's
// layout, the public channel's most common frame, without building a parser's document first:
//   {"topic":"orderbook...","type":"snapshot"|"delta","ts":T,"data":{"s":"S","b":[...],"a":[...],
//    "u":U,"seq":Q},"cts":C}
// with no blanks, each level two or more strings that hold decimals without a sign or an exponent,
// the numbers whole and below 2^63, the topic and symbol printable ASCII without escapes. Such a
// text is JSON by its form, and the frame read here is, to the bit, what the parser's reading makes
// of it.
namespace tavro::adapters::bybit {

// Reads `text` into `frame` (its topic, the kind book and the book) when it stands in that exact
// layout. Otherwise returns false, having perhaps written part of `frame`, and the text is left
// to the parser's reading: another topic, type, order or spelling of the members, blanks,
// escapes, a sign or an exponent, a short level, or a number of more digits.
bool read_exact_book_frame(std::string_view text, PublicFrame& frame);

}  // namespace tavro::adapters::bybit
