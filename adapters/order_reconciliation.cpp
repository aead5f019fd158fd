#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "adapters/server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

using State = OrderProcessingState;

// The pause before an order is asked about again: after a failed query, or after the venue said
// it does not know an order it may have taken a moment ago.
constexpr std::chrono::seconds CHECK_INTERVAL{2};
// How many times the venue must say it does not know an unacknowledged order before the order
// is rejected: venues answer so for a while after an order is made.
constexpr int UNKNOWN_ANSWERS_TO_REJECT = 3;

bool ended(const Order& order) {
    return order.status == OrderStatus::filled || order.status == OrderStatus::cancelled;
}

// What a push may change of an order: an answer to a query made before it is older than it.
struct AskedFigures {
    OrderStatus status;
    OrderProcessingState processing_state;
    double filled_quantity;
    double price;
    std::string external_order_id;

    explicit AskedFigures(const Order& order)
        : status(order.status),
          processing_state(order.processing_state),
          filled_quantity(order.filled_quantity.value),
          price(order.price.value),
          external_order_id(order.external_order_id.value) {}

    // NaN figures compare by being NaN.
    bool same_as(const Order& order) const {
        auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
        return status == order.status && processing_state == order.processing_state &&
               same(filled_quantity, order.filled_quantity.value) &&
               same(price, order.price.value) && external_order_id == order.external_order_id.value;
    }
};

struct AskedOrder {
    std::shared_ptr<Order> order;
    AskedFigures figures;
};

void copy_finite(double from, double& to) {
    if (std::isfinite(from)) to = from;
}

}  // namespace

bool Server::rejected_unacknowledged(const Order& order) {
    return order.status == OrderStatus::rejected &&
           order.rejection_reason == OrderRejectionReason::unavailable &&
           order.note == NO_ACKNOWLEDGEMENT;
}

bool Server::take_back_order(Order& order, const ExternalOrderID& venue_id) {
    const bool rejected_here = rejected_unacknowledged(order);
    if (order.processing_state != State::sent && !rejected_here) return false;
    if (!venue_id.value.empty()) order.external_order_id = venue_id;
    if (rejected_here) {
        console::log("Order \"" + order.internal_order_id.value +
                     "\" rejected for want of an answer is held by exchange: taken back");
        order.status = OrderStatus::live;
        order.rejection_reason = OrderRejectionReason::none;
        order.note.clear();
    }
    accept_order(order);
    order.update_time = now();
    order.changed = true;
    return true;
}

void Server::apply_venue_record(Order& order, const VenueOrderRecord& record) {
    if (ended(order)) return;
    if (record.status == OrderStatus::rejected && order.processing_state == State::sent) {
        reject_order(order, OrderRejectionReason::refused, record.note);
        return;
    }
    if (record.status == OrderStatus::rejected && rejected_unacknowledged(order)) return;
    take_back_order(order, record.external_order_id);
    copy_finite(record.price, order.price.value);
    copy_finite(record.filled_quantity, order.filled_quantity.value);
    copy_finite(record.average_price, order.average_price.value);
    copy_finite(record.fee, order.fee.value);
    copy_finite(record.pnl, order.pnl.value);
    if (record.market_role != MarketRole{0}) order.market_role = record.market_role;
    order.changed = true;
    switch (record.status) {
        case OrderStatus::live:
            return;
        case OrderStatus::filled:
            order.status = OrderStatus::filled;
            order.processing_state = State::filled;
            order.moving_price.value = std::numeric_limits<double>::quiet_NaN();
            break;
        case OrderStatus::cancelled:
        case OrderStatus::rejected:
            order.mark_cancelled(order.filled_quantity, order.average_price, order.market_role,
                                 order.fee, order.pnl, record.cancellation_reason,
                                 record.note.empty() ? "Cancelled at exchange" : record.note);
            break;
    }
    order.update_time = now();
}

void Server::reconcile_orders_after_login() {
    std::lock_guard lock(orders_mutex);
    const time_point moment = now();
    for (const auto& order : orders) {
        const bool open =
            order->status == OrderStatus::live &&
            (order->processing_state == State::sent || order->processing_state == State::accepted ||
             order->processing_state == State::active);
        if (!open && !rejected_unacknowledged(*order)) continue;
        auto& check = order_checks[order->internal_order_id.value];
        check.order = order;
        check.due = moment;
    }
}

// The answers are applied in one order with the pushes: under orders_mutex, and an answer that
// leaves the order open is dropped when a push changed the order after the question went out,
// as the push is the newer word. An end is applied whenever it comes, as nothing follows it.
void Server::check_orders(const OrderAsker& ask) {
    std::vector<OrderQuery> queries;
    std::vector<AskedOrder> asked;
    {
        std::lock_guard lock(orders_mutex);
        const time_point moment = now();
        for (auto it = order_checks.begin(); it != order_checks.end();) {
            Order& order = *it->second.order;
            if (ended(order) ||
                (order.status == OrderStatus::rejected && !rejected_unacknowledged(order))) {
                it = order_checks.erase(it);
                continue;
            }
            if (it->second.due <= moment) {
                auto target = order.instrument_id.empty() ? instrument.load()
                                                          : get_instrument(order.instrument_id);
                queries.push_back({order.internal_order_id, order.external_order_id, target});
                asked.push_back({it->second.order, AskedFigures(order)});
                // Asked again after a pause unless an answer settles it first.
                it->second.due = moment + CHECK_INTERVAL;
            }
            ++it;
        }
    }
    if (queries.empty()) return;

    const OrderAnswers answers = ask(queries);

    std::lock_guard lock(orders_mutex);
    for (const auto& [order, figures] : asked) {
        const std::string& id = order->internal_order_id.value;
        const auto check = order_checks.find(id);
        if (check == order_checks.end() || check->second.order != order) continue;
        if (const auto found = answers.found.find(id); found != answers.found.end()) {
            order_checks.erase(check);
            if (found->second.status == OrderStatus::live && !figures.same_as(*order)) continue;
            apply_venue_record(*order, found->second);
            continue;
        }
        if (!answers.unknown.contains(id)) continue;
        const bool unanswered = order->processing_state == State::sent;
        if (!unanswered || ++check->second.unknown_answers < UNKNOWN_ANSWERS_TO_REJECT) {
            // An order the venue acknowledged, or one rejected already, stays as it is.
            if (!unanswered) order_checks.erase(check);
            continue;
        }
        order_checks.erase(check);
        reject_order(*order, OrderRejectionReason::unavailable, NO_ACKNOWLEDGEMENT);
    }
}

}  // namespace tavro::adapters
