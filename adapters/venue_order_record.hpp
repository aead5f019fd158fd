#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/instrument.hpp"
#include "foundation/order.hpp"

// What a venue's order queries answer about the orders of the registry, in the venue's own
// terms read into plain values; the core applies them to its orders (order_reconciliation.cpp).
namespace tavro::adapters {

// The venue's own record of one order, as one of its order queries returns it.
struct VenueOrderRecord {
    ExternalOrderID external_order_id;
    // live stands for an open order, partially filled ones included.
    OrderStatus status = OrderStatus::live;
    // NaN where the record gives no figure.
    double price = std::numeric_limits<double>::quiet_NaN();
    double filled_quantity = std::numeric_limits<double>::quiet_NaN();
    double average_price = std::numeric_limits<double>::quiet_NaN();
    double fee = std::numeric_limits<double>::quiet_NaN();
    double pnl = std::numeric_limits<double>::quiet_NaN();
    // 0 where the record names none.
    MarketRole market_role = MarketRole{0};
    // Of a cancellation or a rejection.
    OrderCancellationReason cancellation_reason = OrderCancellationReason::unspecified;
    std::string note;
};

// One order the venue is asked about.
struct OrderQuery {
    // The client order id the placement sent.
    InternalOrderID internal_order_id;
    // Empty while the venue has not acknowledged the order.
    ExternalOrderID external_order_id;
    // The order's instrument: the one it names, else the selected one; null when neither is
    // known.
    std::shared_ptr<Instrument> instrument;
};

// A venue's answers to a round of queries, by client order id. A query that is in neither
// (the request failed, the reply was malformed) is asked again later.
struct OrderAnswers {
    std::map<std::string, VenueOrderRecord> found;
    // The venue said it holds no order of that client id.
    std::set<std::string> unknown;
};

// Asks the venue about the given orders; called on the worker with no order lock held.
using OrderAsker = std::function<OrderAnswers(const std::vector<OrderQuery>&)>;

}  // namespace tavro::adapters
