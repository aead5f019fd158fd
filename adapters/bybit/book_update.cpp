#include "adapters/bybit/book_update.hpp"

#include <vector>

namespace tavro::adapters::bybit {

namespace {

template <typename Side>
void apply_delta(Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    for (const BookLevel& level : levels) {
        if (level.size > 0) {
            side.insert_or_assign(level.price, Orderbook::line{level.price, level.size, ts});
        } else {
            side.erase(level.price);
        }
    }
}

}  // namespace

void apply_book_update(Orderbook& book, const BookUpdate& update) {
    if (update.type == BookFrameType::snapshot) {
        replace_levels(book.asks, update.asks, update.ts);
        replace_levels(book.bids, update.bids, update.ts);
        return;
    }
    apply_delta(book.asks, update.asks, update.ts);
    apply_delta(book.bids, update.bids, update.ts);
}

}  // namespace tavro::adapters::bybit
