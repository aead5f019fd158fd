#pragma once

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"

// Readers of the public market-data pushes: each turns one element of a push's "data" array into
// plain values and changes nothing else. Every number is a JSON string holding a decimal number;
// a failure is thrown as simdjson::simdjson_error with its code.
namespace tavro::adapters::okx {

// One element of a "books5" or "bbo-tbt" push.
struct BookSnapshot {
    // The venue's time of the push in milliseconds since the epoch.
    std::int64_t ts = 0;
    std::vector<BookLevel> asks;
    std::vector<BookLevel> bids;
};

// Fills `snapshot` from one element, reusing its storage: "ts" (an integer in a string, a time
// the book's nanosecond clock can hold) and the level arrays "asks" and "bids", read in the
// order they stand in; a missing one is a NO_SUCH_FIELD once the others are read. A level array
// with fewer than two entries keeps 0 for what it lacks; a negative price or size is a
// NUMBER_ERROR, as the venue never sends one.
void read_book_snapshot(simdjson::ondemand::value element, BookSnapshot& snapshot);

// The number in the string under `key` of an element of a single-price channel; a negative
// price is a NUMBER_ERROR.
double read_price(simdjson::ondemand::value element, std::string_view key);

// One "price-limit" element. An empty limit is no limit and reads as NaN.
struct PriceLimits {
    double buy = std::numeric_limits<double>::quiet_NaN();
    double sell = std::numeric_limits<double>::quiet_NaN();
};

// Checks "ts" (an integer in a string), then reads "buyLmt" and "sellLmt", neither negative.
PriceLimits read_price_limits(simdjson::ondemand::value element);

}  // namespace tavro::adapters::okx
