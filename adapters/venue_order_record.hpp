#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/instrument.hpp"
#include "foundation/order.hpp"
#include "foundation/trade.hpp"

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
    // When the placement was sent: a venue's list of ended orders read back to this time holds
    // the order if the venue ever took it.
    std::chrono::system_clock::time_point sent_time{};
};

// A venue's answers to a round of queries, by client order id. A query that is in neither
// (the request failed, the reply was malformed) is asked again later.
struct OrderAnswers {
    std::map<std::string, VenueOrderRecord> found;
    // The venue said it holds no order of that client id: its single-order query said so, or
    // its lists, read whole for the time since the order was sent, do not hold it. Never a
    // request that failed.
    std::set<std::string> unknown;
    // The fills of the orders asked about that the round read; reported once the answers are
    // applied, so that an order taken back is accepted before its fills.
    std::vector<statistics::Trade> trades;
    // The round ended early, at a request that failed or that the venue refused for its rate
    // limit; the orders it left are asked again after the core's pause, or after `retry_after`
    // when the venue asked for a longer one.
    bool interrupted = false;
    std::chrono::nanoseconds retry_after{0};
};

// Asks the venue about the given orders; called on the order-check thread with no order lock
// held.
using OrderAsker = std::function<OrderAnswers(const std::vector<OrderQuery>&)>;

}  // namespace tavro::adapters
