#pragma once

#include <string_view>

#include "adapters/mexc/depth_book.hpp"

// The depth push read straight from its text when the text stands exactly in the venue's layout,
// the stream's most common frame, without building a parser's document first:
//   {"channel":"push.depth","data":{"asks":[...],"bids":[...],"version":V},"symbol":"S","ts":T}
// with no blanks, each level an array of two or more numbers without a minus sign, V and T whole
// numbers that fit a signed 64-bit integer, and S printable ASCII without escapes. Such a text is
// JSON by its form, and the push read here is, to the bit, what the parser's reading makes of it.
namespace tavro::adapters::mexc {

// Reads `text` into `depth` (version, "ts" as its time, both sides) when it stands in that exact
// layout. Otherwise returns false, having perhaps written part of `depth`, and the text is left to
// the parser's reading: another channel, order or spelling of the members, a "cts", blanks,
// escapes, a minus sign, a short level, an integer of more digits, or a number that reads as no
// finite double.
bool read_exact_depth_push(std::string_view text, DepthUpdate& depth);

}  // namespace tavro::adapters::mexc
