#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"

// The public connection's pushes {"T":TOPIC,"d":{...}} read whole into plain values before
// anything changes: a frame that fails part way changes nothing.
namespace tavro::adapters::kucoin {

enum class PublicFrameKind {
    // A frame for read_push_frame: "message" "welcome", or "op" "pong".
    control,
    // "obu.FUTURES": a snapshot of the book.
    book,
    // "trade.FUTURES": a public trade.
    trade,
    // "mark-price": the mark and the index price.
    mark_price,
    // "funding-fee": the funding rate.
    funding_rate,
    // Any other frame, or a JSON value that is no object.
    other,
};

// One frame of the public connection; its storage is reused from frame to frame.
struct PublicFrame {
    PublicFrameKind kind = PublicFrameKind::other;
    // A snapshot's "a" and "b", in the frame's order; a side the frame leaves out has no levels.
    std::vector<BookLevel> asks;
    std::vector<BookLevel> bids;
    // A trade's "M" (milliseconds since the epoch), its "p" and "q".
    std::chrono::system_clock::time_point trade_time{};
    double trade_price = 0;
    double trade_quantity = 0;
    // "mp" and "ip".
    double mark_price = 0;
    double index_price = 0;
    // "fr", a fraction, in percent: 100 times it.
    double funding_rate = 0;
};

// Reads `text` into `frame`. A text that is not one JSON value, or a push of the four topics
// whose members cannot be read (no object "d", a level that is not at least two number texts,
// a missing or non-integer "M", a "s" or "S" that is no string, a price that is no number or a
// negative one, a rate out of range once in percent), throws tavro::exception with a message naming
// what failed, the text as original message and the context
// "tavro::adapters::kucoin::read_public_frame()".
void read_public_frame(std::string_view text, PublicFrame& frame);

}  // namespace tavro::adapters::kucoin
