#pragma once

#include <chrono>

#include "adapters/venue_order_record.hpp"
#include "foundation/order.hpp"

// An order record (of the stream or of a REST query) applied to the order the registry holds.
namespace tavro::adapters::kucoin {

struct UpdateEffect {
    // The record changed the order; false once the order was filled or cancelled before.
    bool applied = false;
    // An order waiting for its acknowledgement was accepted.
    bool accepted = false;
};

// Copies the record `parsed` (parse_order's order) into `order`: filled quantity, price, average
// price, fee, market role, profit, cancellation reason and both times, the moving price cleared.
// `opened` (an "OPEN" event) records the venue's id and accepts an order in `sent`. A filled or
// cancelled record ends the order, a cancellation with the note of its reason. An order already
// filled or cancelled is left as it is, so a repeated record reports nothing twice; one the core
// rejected still takes the venue's outcome.
UpdateEffect apply_order_update(const Order& parsed, bool opened, Order& order,
                                std::chrono::system_clock::time_point now);

// The record `parsed` (parse_order's order) as the core applies it: the venue's id, status and
// figures, and of a cancelled order the reason and note its push would give.
VenueOrderRecord venue_record_of(const Order& parsed);

}  // namespace tavro::adapters::kucoin
