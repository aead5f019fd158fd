#pragma once

#include "adapters/bybit/market_data_parse.hpp"
#include "foundation/orderbook.hpp"

namespace tavro::adapters::bybit {

// Writes a book frame into `book`: a snapshot replaces both sides; a delta inserts or replaces
// each level of a positive size and removes the level of a size 0. Every level written carries
// the frame's "ts".
void apply_book_update(Orderbook& book, const BookUpdate& update);

}  // namespace tavro::adapters::bybit
