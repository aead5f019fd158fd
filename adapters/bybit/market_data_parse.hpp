#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"

// The public channel's frames read whole into plain values before anything changes: a frame
// that fails part way changes nothing.
namespace tavro::adapters::bybit {

enum class BookFrameType { snapshot, delta };

// An order-book frame ("orderbook.<depth>.<symbol>").
struct BookUpdate {
    BookFrameType type = BookFrameType::snapshot;
    // "data"."s".
    std::string symbol;
    // The venue's time of the frame in milliseconds, which every level it writes carries.
    std::uint64_t ts = 0;
    // "data"."a" and "data"."b"; a side the frame leaves out has no levels.
    std::vector<BookLevel> asks;
    std::vector<BookLevel> bids;
};

// A ticker frame ("tickers.<symbol>"): each price set when the frame holds it as a non-empty
// string.
struct TickerPrices {
    // "data"."symbol".
    std::string symbol;
    std::optional<double> index_price;
    std::optional<double> mark_price;
    std::optional<double> last_price;
    std::optional<double> high_price_24h;
    std::optional<double> low_price_24h;
};

enum class PublicFrameKind {
    // Any frame to leave alone: without a string "topic" (the answers to "subscribe" and "ping"),
    // of another topic, a book frame of another "type", a ticker frame without a string
    // "data"."symbol".
    other,
    book,
    ticker,
};

// One frame of the public channel; its storage is reused from frame to frame.
struct PublicFrame {
    PublicFrameKind kind = PublicFrameKind::other;
    // The frame's "topic".
    std::string topic;
    // Set for a book frame.
    BookUpdate book;
    // Set for a ticker frame.
    TickerPrices ticker;
};

// Reads `text` into `frame`. A text that is not one JSON object, or a book or ticker frame whose
// members cannot be read (a missing "data"."s" or "ts", a level that is not two number texts, a
// price that is no number), throws tavro::exception with a message naming what failed, the text
// as original message and the context "tavro::adapters::bybit::read_public_frame()". Book
// prices and sizes, and the ticker's prices, are never negative. A book frame that stands in the
// venue's exact layout is read without the parser (see exact_book_frame.hpp), to the same values.
void read_public_frame(std::string_view text, PublicFrame& frame);
// Reads `text` into `frame` as read_public_frame does, by the parser alone.
void read_parsed_public_frame(std::string_view text, PublicFrame& frame);

}  // namespace tavro::adapters::bybit
