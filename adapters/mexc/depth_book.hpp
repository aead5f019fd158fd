#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"
#include "foundation/orderbook.hpp"

// The book kept from the venue's depth stream: seeded from a depth snapshot, then moved on by
// each push whose version follows the book's by exactly one. Any other step means pushes were
// missed: the book is emptied and seeded again.
namespace tavro::adapters::mexc {

// A depth snapshot or push: the book's version after it, the venue's time in milliseconds (which
// every level it writes carries) and its levels. A level of size 0 or less removes its price.
struct DepthUpdate {
    std::uint64_t version = 0;
    std::uint64_t time = 0;
    std::vector<BookLevel> asks;
    std::vector<BookLevel> bids;
};

// The snapshot of a depth reply: "data"."version", "data"."timestamp" and the levels. A reply
// that is no object with "code" 0 fails with its "message" (or the reply itself); a "data"
// without the two numbers, or a level whose price or size is no number, fails. Failures are
// tavro::exception with the context "tavro::adapters::mexc::read_depth_snapshot()".
DepthUpdate read_depth_snapshot(std::string_view text);

enum class DepthStep {
    // The push moved the book on.
    applied,
    // A version the book already holds, or an older one; nothing changed.
    dropped,
    // The book lacks what came between, or holds no snapshot: it has been emptied and waits
    // for one.
    reseed,
};

// The book of the depth stream and whether it holds a snapshot. A plain record: its owner
// guards it.
struct DepthBook {
    Orderbook& book;
    bool seeded = false;
    // Whether a level may have changed since the owner cleared this, as it had the book encoded:
    // seeding and emptying set it, and a push that changes a level.
    bool levels_changed = true;
};

// Replaces both sides with the snapshot's levels and takes its version and time.
void seed(DepthBook& depth, const DepthUpdate& snapshot);
// Applies `push` when its version is the book's plus one, drops an older one, and otherwise
// empties the book (see DepthStep). A push whose every level stands in the book as it would write
// it changes only the book's version and time.
DepthStep apply_push(DepthBook& depth, const DepthUpdate& push);
// Empties both sides; the book holds no snapshot and version 0.
void empty(DepthBook& depth);

}  // namespace tavro::adapters::mexc
