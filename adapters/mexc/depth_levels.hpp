#pragma once

#include <string_view>
#include <vector>

#include "adapters/book_levels.hpp"
#include "adapters/mexc/venue_reply.hpp"

namespace tavro::adapters::mexc {

// Reads the levels under `key` of `data` into `levels` (emptied first): an array of entries, or
// the member values of an object; a missing side has none. Each entry is [price, size, ...] of
// JSON numbers; an entry that is no array of at least two elements is skipped, one whose price
// or size is no number, or whose price is negative, fails.
void read_depth_side(object data, std::string_view key, std::vector<BookLevel>& levels);

}  // namespace tavro::adapters::mexc
