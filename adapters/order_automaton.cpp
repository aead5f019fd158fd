#include <chrono>
#include <exception>
#include <limits>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

using State = OrderProcessingState;

// How long past that limit the venue may be asked about an unanswered order before it is
// rejected all the same (the venue cannot be reached, say); the next login asks again.
constexpr std::chrono::seconds CHECK_PATIENCE{60};

}  // namespace

void Server::accept_order(Order& order) {
    console::log("Order \"" + order.internal_order_id.value +
                 "\" is accepted by exchange with Ext.ID \"" + order.external_order_id.value +
                 "\"");
    order.accept_time = now();
    order.processing_state = State::active;
    order.accept_price.value = order.price.value;
    notify_order_accepted(order.internal_order_id, order.external_order_id);
}

void Server::handle_acknowledgement_limit(const std::shared_ptr<Order>& order) {
    const time_point limit = order->sent_time + ACKNOWLEDGEMENT_TIMEOUT;
    const time_point moment = now();
    if (moment < limit) return;
    if (venue_checks_orders && moment < limit + CHECK_PATIENCE) {
        // The answer may have been lost with the connection while the venue holds the order.
        order_checks.try_emplace(order->internal_order_id.value,
                                 OrderCheck{.order = order, .due = moment, .since = moment});
        return;
    }
    order_checks.erase(order->internal_order_id.value);
    reject_order(*order, OrderRejectionReason::unavailable, NO_ACKNOWLEDGEMENT);
}

void Server::reject_order(Order& order, OrderRejectionReason reason, const std::string& text) {
    order.changed = true;
    order.status = OrderStatus::rejected;
    order.rejection_reason = reason;
    order.processing_state = State::rejected;
    if (!text.empty()) order.note = text;
    order.moving_price.value = std::numeric_limits<double>::quiet_NaN();
    order.update_time = now();
}

// One pass of the per-order automaton; the caller holds orders_mutex. A state that a handler (or
// a venue thread, under the same mutex) sets is handled in the same pass when it comes later in
// the chain queued, sending, sent, rejected, accepted, active, filled, cancelled.
void Server::step_order(const std::shared_ptr<Order>& order_pointer) {
    Order& order = *order_pointer;
    const State first = order.processing_state;
    if (first == State::none) return;

    const std::string& id = order.internal_order_id.value;
    auto handle = [&](State state) -> bool {
        switch (state) {
            case State::queued:
                console::log("New order \"" + id + "\" is queued to send to exchange");
                notify_journal_record("Order request " + journal::decorate_entity("Int.ID", id) +
                                          " is received by adapter",
                                      JournalRecordType::message);
                if (!operative.get()) {
                    reject_order(order, OrderRejectionReason::unavailable,
                                 "Adapter is inoperative");
                } else if (!instrument.load()) {
                    reject_order(order, OrderRejectionReason::refused,
                                 "No active instrument selected on adapter");
                } else {
                    order.processing_state = State::sending;
                }
                return true;
            case State::sending: {
                std::string error;
                if (!moving_chase_enabled.get()) order.chase_triggered = true;
                bool handed_over = false;
                try {
                    handed_over =
                        place_order_proc(order.type, order.internal_order_id, order.side,
                                         order.quantity, order.price, order.reduce_only, error);
                } catch (const std::exception& e) {
                    // Retried every cycle, but not for longer than an acknowledgement would be
                    // awaited: `sent_time` holds the first attempt until the order is sent.
                    if (order.sent_time == time_point{}) order.sent_time = now();
                    if (now() - order.sent_time < ACKNOWLEDGEMENT_TIMEOUT) throw;
                    reject_order(order, OrderRejectionReason::unavailable, e.what());
                    return true;
                }
                if (handed_over) {
                    order.processing_state = State::sent;
                    order.sent_time = now();
                    console::log("Order \"" + id + "\" is sent to exchange");
                } else {
                    reject_order(order, OrderRejectionReason::refused, error);
                }
                return true;
            }
            case State::sent:
                handle_acknowledgement_limit(order_pointer);
                return true;
            case State::rejected:
                notify_order_rejected(order.internal_order_id, order.rejection_reason, order.note);
                console::log("Order \"" + id + "\" is rejected with reason: " + order.note);
                order.status = OrderStatus::rejected;
                order.changed = true;
                order.processing_state = State::finished;
                order.moving_price.value = std::numeric_limits<double>::quiet_NaN();
                order.update_time = now();
                end_lost_requests(order);
                return true;
            case State::accepted:
                accept_order(order);
                return true;
            case State::active:
                if (moving_enabled.get() &&
                    (order.type == OrderType::limit || order.type == OrderType::post_only)) {
                    return move_order_step(order_pointer);
                }
                return true;
            case State::filled:
                console::log("Order \"" + id + "\" is filled");
                order.processing_state = State::finished;
                end_lost_requests(order);
                return true;
            case State::cancelled:
                console::log("Order \"" + id + "\" is cancelled with reason \"" +
                             cancellation_reason_text(order.cancellation_reason) +
                             "\" and note \"" + order.note + "\"");
                notify_order_cancelled(order.internal_order_id, order.filled_quantity,
                                       order.average_price, order.market_role, order.fee, order.pnl,
                                       order.cancellation_reason, order.note);
                order.processing_state = State::finished;
                end_lost_requests(order);
                return true;
            default:
                return true;
        }
    };

    if (first >= State::queued && first <= State::cancelled) {
        if (!handle(first)) return;
        for (auto next = static_cast<std::int32_t>(first) + 1;
             next <= static_cast<std::int32_t>(State::cancelled); ++next) {
            auto state = static_cast<State>(next);
            if (order.processing_state == state && !handle(state)) return;
        }
    }

    if (order.changed) {
        order.changed = false;
        broadcast_order_info(order);
    }
}

}  // namespace tavro::adapters
