#include "adapters/bybit/book_update.hpp"

#include <vector>

namespace tavro::adapters::bybit {

void apply_book_update(Orderbook& book, const BookUpdate& update) {
    if (update.type == BookFrameType::snapshot) {
        replace_levels(book.asks, update.asks, update.ts);
        replace_levels(book.bids, update.bids, update.ts);
        return;
    }
    apply_level_changes(book.asks, update.asks, update.ts);
    apply_level_changes(book.bids, update.bids, update.ts);
}

}  // namespace tavro::adapters::bybit
