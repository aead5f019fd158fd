#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

using State = OrderProcessingState;

// The pause before an order is asked about again: after a failed query, or after the venue said
// it does not know an order it may have taken a moment ago.
constexpr std::chrono::seconds CHECK_INTERVAL{2};
// How many times the venue must say it does not know an order before the order is ended:
// venues answer so for a while after an order is made.
constexpr int UNKNOWN_ANSWERS_TO_END = 3;
// How long the check of an order that is not waiting for its acknowledgement goes on while no
// answer settles it (the venue cannot be asked, or cannot tell); the next login asks again.
constexpr std::chrono::seconds CHECK_LIFETIME{60};

const char* const CHECK_CONTEXT = "tavro::adapters::Server::check_orders()";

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
    // The login of the check when the question went out.
    std::uint64_t login;
};

// Copies a finite figure of the venue's; true when the order's figure changed.
bool copy_finite(double from, double& to) {
    if (!std::isfinite(from) || from == to) return false;
    to = from;
    return true;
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
    wake_worker();
    return true;
}

void Server::apply_venue_record(Order& order, const VenueOrderRecord& record) {
    if (ended(order)) return;
    if (record.status == OrderStatus::rejected && order.processing_state == State::sent) {
        reject_order(order, OrderRejectionReason::refused, record.note);
        wake_worker();
        return;
    }
    if (record.status == OrderStatus::rejected && rejected_unacknowledged(order)) return;
    take_back_order(order, record.external_order_id);
    // A live order the venue holds as the adapter does is not reported again: a login's check
    // of many orders would otherwise flood the robot with records that say nothing new.
    bool figures_changed = copy_finite(record.price, order.price.value);
    figures_changed |= copy_finite(record.filled_quantity, order.filled_quantity.value);
    figures_changed |= copy_finite(record.average_price, order.average_price.value);
    figures_changed |= copy_finite(record.fee, order.fee.value);
    figures_changed |= copy_finite(record.pnl, order.pnl.value);
    if (record.market_role != MarketRole{0} && record.market_role != order.market_role) {
        order.market_role = record.market_role;
        figures_changed = true;
    }
    if (figures_changed) order.changed = true;
    if (std::isfinite(record.price)) conclude_lost_moves(order);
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
    order.changed = true;
    order.update_time = now();
    wake_worker();
}

// Held across the reports, so that the venue's own reply to a request, on another thread, finds
// it concluded or concludes it first: each request is reported once.
void Server::conclude_lost_moves(const Order& order) {
    std::lock_guard lock(moving_requests_mutex);
    std::vector<std::shared_ptr<OrderMovingRequest>> lost;
    for (const auto& request : moving_requests) {
        if (request->answer_lost && request->order->internal_order_id == order.internal_order_id) {
            lost.push_back(request);
        }
    }
    const AssetAmount shown(order.price.value);
    for (const auto& request : lost) {
        if (request->to_price == shown) {
            report_order_moving_succeed(request);
        } else {
            report_order_moving_failed(request, "Exchange holds the order at " +
                                                    shown.as_string(false) +
                                                    ": the move's answer was lost");
        }
    }
}

Server::OrderListQuestion Server::note_order_list_question() {
    OrderListQuestion question;
    std::lock_guard lock(orders_mutex);
    question.login = order_check_logins;
    // An order that has not ended is unfinished, or finished as rejected: of those only one under
    // check, rejected for want of an answer, may still be taken back and end.
    const auto note = [&question](const std::shared_ptr<Order>& order) {
        if (!ended(*order)) question.open_orders.insert(order->internal_order_id.value);
    };
    orders.each_unfinished(note);
    for (const auto& [id, check] : order_checks) note(check.order);
    return question;
}

bool Server::ended_since(const OrderListQuestion& question, const InternalOrderID& id) {
    const auto order = orders.find(id);
    return order && ended(*order) && question.open_orders.contains(id.value);
}

void Server::conclude_lost_moves(const Order& order, const OrderListQuestion& question) {
    if (question.login == order_check_logins) conclude_lost_moves(order);
}

void Server::reconcile_orders_after_login(ReconciledConnection connection) {
    std::lock_guard lock(orders_mutex);
    const time_point moment = now();
    const std::uint64_t login = ++order_check_logins;
    const auto check_again = [&](const std::shared_ptr<Order>& order) {
        const bool open =
            order->status == OrderStatus::live &&
            (order->processing_state == State::sent || order->processing_state == State::accepted ||
             order->processing_state == State::active);
        if (!open && !rejected_unacknowledged(*order)) return;
        auto& check = order_checks[order->internal_order_id.value];
        check.order = order;
        check.due = moment;
        check.since = moment;
        check.unknown_answers = 0;
        check.login = login;
    };
    // Not the ended orders, which may be many: only those rejected for want of an answer, which
    // the venue may hold, are kept apart for this.
    orders.each_unfinished(check_again);
    orders.each_kept_apart(check_again);
    // A move is answered on either connection: refused with the requests, done in the stream.
    {
        std::lock_guard moving_lock(moving_requests_mutex);
        for (const auto& request : moving_requests) request->answer_lost = true;
    }
    if (connection != ReconciledConnection::order_requests) return;
    lose_cancellation_answers();
}

void Server::start_order_check(OrderAsker ask) {
    {
        std::lock_guard lock(orders_mutex);
        const time_point moment = now();
        bool due = false;
        for (const auto& [id, check] : order_checks) due = due || check.due <= moment;
        if (!due) return;
    }
    order_check_thread.start([this, ask = std::move(ask)] {
        try {
            check_orders(ask);
        } catch (tavro::exception& e) {
            e.stacktrace.push_back(CHECK_CONTEXT);
            console::exception(e, "");
        } catch (const std::exception& e) {
            console::exception(tavro::exception(e.what(), CHECK_CONTEXT), "");
        }
    });
}

bool Server::order_check_in_flight() const { return order_check_thread.in_flight(); }

bool Server::order_checks_stopping() const {
    return order_check_thread.stopping() || state == WorkingThreadState::shutdown;
}

void Server::stop_order_checks() { order_check_thread.stop(); }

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
            // An unanswered order is bounded by its acknowledgement limit instead.
            if (order.processing_state != State::sent &&
                moment >= it->second.since + CHECK_LIFETIME) {
                give_up_order_check(order);
                it = order_checks.erase(it);
                continue;
            }
            if (it->second.due <= moment) {
                auto target = order.instrument_id.empty() ? instrument.load()
                                                          : get_instrument(order.instrument_id);
                queries.push_back(
                    {order.internal_order_id, order.external_order_id, target, order.sent_time});
                asked.push_back({it->second.order, AskedFigures(order), it->second.login});
                // Asked again after a pause unless an answer settles it first.
                it->second.due = moment + CHECK_INTERVAL;
            }
            ++it;
        }
    }
    if (queries.empty()) return;

    const OrderAnswers answers = ask(queries);

    {
        std::lock_guard lock(orders_mutex);
        const time_point moment = now();
        for (const auto& [order, figures, login] : asked) {
            const std::string& id = order->internal_order_id.value;
            const auto check = order_checks.find(id);
            if (check == order_checks.end() || check->second.order != order) continue;
            // What follows may change the order, reached through its check.
            orders.touch(*order);
            const auto found = answers.found.find(id);
            // A login since the question went out made the check due again: the order may have
            // changed while the connection was down, so an old answer settles nothing. Only an
            // end, after which nothing changes, still holds.
            if (check->second.login != login) {
                if (found != answers.found.end() && found->second.status != OrderStatus::live) {
                    apply_venue_record(*order, found->second);
                }
                continue;
            }
            if (found != answers.found.end()) {
                order_checks.erase(check);
                if (found->second.status != OrderStatus::live || figures.same_as(*order)) {
                    apply_venue_record(*order, found->second);
                }
                answer_lost_cancellations(*order, CANCELLATION_LOST_LIVE);
                continue;
            }
            if (!answers.unknown.contains(id)) {
                if (answers.retry_after > CHECK_INTERVAL) {
                    check->second.due = moment + answers.retry_after;
                }
                continue;
            }
            if (rejected_unacknowledged(*order)) {
                // Rejected already, and the venue confirms it never took the order.
                order_checks.erase(check);
                answer_lost_cancellations(*order);
                continue;
            }
            // A venue may not list an order for a while after it was sent: before its
            // acknowledgement limit, an unanswered order's "unknown" proves nothing yet.
            if (order->processing_state == State::sent &&
                moment < order->sent_time + ACKNOWLEDGEMENT_TIMEOUT) {
                continue;
            }
            if (++check->second.unknown_answers < UNKNOWN_ANSWERS_TO_END) continue;
            order_checks.erase(check);
            if (order->processing_state == State::sent) {
                reject_order(*order, OrderRejectionReason::unavailable, NO_ACKNOWLEDGEMENT);
            } else {
                end_order_unknown_to_venue(*order);
            }
            wake_worker();
        }
    }
    for (const statistics::Trade& trade : answers.trades) notify_order_trade(trade);
}

void Server::end_order_unknown_to_venue(Order& order) {
    const std::string& id = order.internal_order_id.value;
    // No answer to a move of an order the venue does not know can come.
    fail_moving_requests(order, false, UNKNOWN_TO_VENUE);
    console::warning("Order \"" + id + "\" is unknown to exchange: it is reported cancelled",
                     "WARNING");
    notify_journal_warning("Order " + journal::decorate_entity("Int.ID", id) +
                           " is unknown to exchange: it is reported cancelled");
    order.mark_cancelled(order.filled_quantity, order.average_price, order.market_role, order.fee,
                         order.pnl, OrderCancellationReason::unspecified, UNKNOWN_TO_VENUE);
    order.update_time = now();
}

void Server::give_up_order_check(const Order& order) {
    const std::string& id = order.internal_order_id.value;
    const std::string seconds = std::to_string(CHECK_LIFETIME.count());
    console::warning("Order \"" + id + "\" could not be checked at exchange for " + seconds +
                         " s: its check is given up until the next login",
                     "WARNING");
    notify_journal_warning("Order " + journal::decorate_entity("Int.ID", id) +
                           " could not be checked at exchange for " + seconds +
                           " s: its check is given up until the next login");
    end_unchecked_requests(order);
}

}  // namespace tavro::adapters
