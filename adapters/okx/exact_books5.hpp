#pragma once

#include <string_view>

#include "adapters/okx/market_data_parse.hpp"

// The "books5" push read straight from its text when the text stands exactly in the venue's
// layout, the public connection's most common frame, without building a parser's document:
//   {"arg":{"channel":"books5","instId":"I"},"data":[{"asks":[...],"bids":[...],"instId":"I",
//    "ts":"T","seqId":Q}]}
// with no blanks, one element, each level two or more strings that hold decimals without a sign
// or an exponent, "ts" a time the book's clock holds, "seqId" a whole number below 2^63 and the
// instrument ids printable ASCII without escapes. Such a text is JSON by its form, and the
// element read here is, to the bit, what the dispatcher's parsed reading makes of it.
namespace tavro::adapters::okx {

// Reads `text` into `snapshot` when it stands in that exact layout. Otherwise returns false,
// having perhaps written part of `snapshot`, and the text is left to the dispatcher: another
// channel, order or spelling of the members, more elements, blanks, escapes, a sign or an
// exponent, a short level, or a number of more digits.
bool read_exact_books5(std::string_view text, BookSnapshot& snapshot);

}  // namespace tavro::adapters::okx
