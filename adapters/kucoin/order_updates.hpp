#pragma once

#include <string>

#include "adapters/venue_order_record.hpp"
#include "foundation/order.hpp"

// The venue's word on an order (a record of its order stream or of its order queries, or its
// refusal of a placement) as the core applies it to the order the registry holds, with
// Server::apply_venue_record, whichever road it came by.
namespace tavro::adapters::kucoin {

// The record `parsed` (parse_order's order, of either key set): the venue's id, status and
// figures, and of a cancelled order the reason and note its venue reason gives.
VenueOrderRecord venue_record_of(const Order& parsed);

// The venue's refusal of a placement, with its message: a rejection of an order still waiting
// for its answer; of one accepted since, a cancellation.
VenueOrderRecord refusal_record(const std::string& message);

}  // namespace tavro::adapters::kucoin
