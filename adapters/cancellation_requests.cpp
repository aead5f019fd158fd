/*
 * Follows order cancellation requests from the client's command to their answer. A request enters
 * through request_cancellation, and route_cancellation then cancels an unsent order on the spot,
 * parks the request, or hands it to the venue. Pending requests share one list under
 * cancellation_requests_mutex, and a request is entered there before the call or notification that
 * may answer it. After a lost connection lose_cancellation_answers flags the requests already
 * handed over, and their answers are concluded from the order. Where route_cancellation needs both
 * mutexes, orders_mutex is taken first.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

// An internal id decides alone: when it fails to match, the external id is not tried. A request
// with both ids empty names no order, so it cannot match an order whose external id is still
// empty.
bool names(const Server::CancellationRequest& request, const Order& order) {
    if (!request.internal_order_id.value.empty()) {
        return request.internal_order_id == order.internal_order_id;
    }
    return !request.external_order_id.value.empty() &&
           request.external_order_id == order.external_order_id;
}

// A status other than the three final ones reads as "live".
const char* status_word(OrderStatus status) {
    switch (status) {
        case OrderStatus::filled:
            return "filled";
        case OrderStatus::cancelled:
            return "cancelled";
        case OrderStatus::rejected:
            return "rejected";
        default:
            return "live";
    }
}

// The order's figures as a venue reports a cancelled order that never traded.
void cancel_unsent(Order& order, std::chrono::system_clock::time_point moment) {
    // Each figure is copied from the order's own field and only its value is zeroed, so whatever
    // else the type carries stays as the order has it.
    auto nothing_filled = order.filled_quantity;
    nothing_filled.value = 0;
    auto nothing_paid = order.fee;
    nothing_paid.value = 0;
    auto no_profit = order.pnl;
    no_profit.value = 0;
    order.mark_cancelled(nothing_filled, order.average_price, MarketRole{0}, nothing_paid,
                         no_profit, OrderCancellationReason::user_request,
                         Server::CANCELLED_UNSENT);
    order.update_time = moment;
}

}  // namespace

// The first registered order that `request` names, as `names` would find it walking the list.
std::shared_ptr<Order> Server::order_named_by(const CancellationRequest& request) {
    // An internal id that is not found gives null, with no fallback to the external id.
    if (!request.internal_order_id.value.empty()) return orders.find(request.internal_order_id);
    if (!request.external_order_id.value.empty()) return orders.find(request.external_order_id);
    return nullptr;
}

void Server::track_cancellation_request(const uid& request,
                                        const InternalOrderID& internal_order_id,
                                        const ExternalOrderID& external_order_id) {
    // Taken before the lock, so a wait for the mutex does not make sent_time later.
    const time_point moment = now();
    std::lock_guard lock(cancellation_requests_mutex);
    cancellation_requests.push_back({.request = request,
                                     .internal_order_id = internal_order_id,
                                     .external_order_id = external_order_id,
                                     .sent_time = moment});
}

void Server::request_cancellation(const InternalOrderID& internal_order_id, const uid& request) {
    route_cancellation({.request = request, .internal_order_id = internal_order_id});
}

void Server::request_cancellation(const ExternalOrderID& external_order_id, const uid& request) {
    route_cancellation({.request = request, .external_order_id = external_order_id});
}

void Server::route_cancellation(const CancellationRequest& request) {
    if (venue_places_orders) {
        // Held from the lookup to the outcome, so that the state that picks the branch is the one
        // acted on. It is released at the end of this block, before hand_over_cancellation calls
        // the venue.
        std::lock_guard lock(orders_mutex);
        const std::shared_ptr<Order> order = order_named_by(request);
        if (order && on_its_way(*order)) {
            const std::string& id = order->internal_order_id.value;
            if (order->processing_state == OrderProcessingState::queued) {
                orders.touch(*order);
                cancel_unsent(*order, now());
                console::log("Order \"" + id + "\" is cancelled by request <" +
                             request.request.text + "> before it was sent to exchange");
                // The notification takes the request out of the pending list, so it has to be
                // entered first even though the answer follows at once.
                track_cancellation_request(request.request, request.internal_order_id,
                                           request.external_order_id);
                notify_order_cancellation_request_accepted(
                    request.request, order->internal_order_id, order->external_order_id);
                return;
            }
            // The shared pointer keeps the order alive while the request waits. The request is not
            // in the pending list yet, so lose_cancellation_answers does not see it.
            waiting_cancellations.push_back({request, order});
            console::log("Order cancellation request <" + request.request.text +
                         "> waits for the exchange's answer to order \"" + id + "\"");
            return;
        }
    }
    hand_over_cancellation(request);
}

void Server::hand_over_cancellation(const CancellationRequest& request) {
    // Tracked before the call, because the answer may come while cancel_order_proc still runs. The
    // mark follows only when the call has returned; until then lose_cancellation_answers passes
    // the request over.
    track_cancellation_request(request.request, request.internal_order_id,
                               request.external_order_id);
    if (!request.internal_order_id.value.empty()) {
        cancel_order_proc(request.internal_order_id, request.request);
    } else {
        cancel_order_proc(request.external_order_id, request.request);
    }
    mark_cancellation_handed_over(request.request);
}

void Server::mark_cancellation_handed_over(const uid& request) {
    std::lock_guard lock(cancellation_requests_mutex);
    // Entries that share the id are all marked. A request answered meanwhile is gone from the
    // list, and nothing happens.
    for (auto& pending : cancellation_requests) {
        if (pending.request.value == request.value) pending.handed_over = true;
    }
}

bool Server::forget_cancellation_request(const uid& request) {
    std::lock_guard lock(cancellation_requests_mutex);
    // Removes the first match only, so two entries with the same id take two calls. False means
    // that no such request was pending.
    for (auto it = cancellation_requests.begin(); it != cancellation_requests.end(); ++it) {
        if (it->request.value == request.value) {
            cancellation_requests.erase(it);
            return true;
        }
    }
    return false;
}

// Answers a request whose order ended before it could be sent. The order must have ended: any
// status but cancelled leads to a rejection that says so.
void Server::answer_from_end(const CancellationRequest& request, const Order& order) {
    track_cancellation_request(request.request, request.internal_order_id,
                               request.external_order_id);
    if (order.status == OrderStatus::cancelled) {
        notify_order_cancellation_request_accepted(request.request, order.internal_order_id,
                                                   order.external_order_id);
        return;
    }
    notify_order_cancellation_request_rejected(
        request.request, std::string("Order is ") + status_word(order.status) +
                             ": it ended before the cancellation could be sent");
}

// The notifications take each request out as they answer it: it is answered once, whichever of
// the venue and the conclusion from the order comes first.
void Server::answer_lost_cancellations(const Order& order, const char* live_reason) {
    const bool cancelled = order.status == OrderStatus::cancelled;
    const bool ended =
        cancelled || order.status == OrderStatus::filled || order.status == OrderStatus::rejected;
    // A live order settles a request only when it is accepted or active and the caller gives a
    // reason; with a null live_reason the request stays pending.
    const bool live = order.status == OrderStatus::live &&
                      (order.processing_state == OrderProcessingState::accepted ||
                       order.processing_state == OrderProcessingState::active);
    if (!ended && !(live && live_reason)) return;
    // Ids are gathered under the lock and answered after it, because each notification removes its
    // request from the list that this loop walks.
    std::vector<uid> answered;
    {
        std::lock_guard lock(cancellation_requests_mutex);
        for (const auto& request : cancellation_requests) {
            if (request.answer_lost && names(request, order)) answered.push_back(request.request);
        }
    }
    for (const uid& request : answered) {
        if (cancelled) {
            notify_order_cancellation_request_accepted(request, order.internal_order_id,
                                                       order.external_order_id);
        } else if (ended) {
            notify_order_cancellation_request_rejected(
                request, std::string("Order is ") + status_word(order.status) +
                             ": the cancellation's answer was lost");
        } else {
            notify_order_cancellation_request_rejected(request, live_reason);
        }
    }
}

// A request whose order has ended, or that names no order the registry holds, is answered now:
// no check will show its order again.
void Server::lose_cancellation_answers() {
    // These are copies, since the notifications below change the list. A flagged request whose
    // order is held and unfinished enters neither vector and stays pending until a later call
    // concludes it.
    std::vector<CancellationRequest> unanswerable;
    std::vector<std::shared_ptr<Order>> ended_orders;
    {
        std::lock_guard lock(cancellation_requests_mutex);
        for (auto& request : cancellation_requests) {
            // One still on its way went out on the new connection, which answers it.
            if (!request.handed_over) continue;
            request.answer_lost = true;
            const auto named = order_named_by(request);
            if (!named) {
                unanswerable.push_back(request);
            } else if (named->processing_state == OrderProcessingState::finished) {
                ended_orders.push_back(named);
            }
        }
    }
    for (const auto& request : unanswerable) {
        notify_order_cancellation_request_rejected(request.request, CANCELLATION_LOST_NOT_HELD);
    }
    // An order with two lost requests is listed twice: the first call answers both and the second
    // finds none left.
    for (const auto& order : ended_orders) answer_lost_cancellations(*order);
}

void Server::end_lost_requests(const Order& order) {
    answer_lost_cancellations(order);
    fail_moving_requests(
        order, true,
        std::string("Order is ") + status_word(order.status) + ": the move's answer was lost");
}

void Server::end_unchecked_requests(const Order& order) {
    // The reason passed here also rejects requests on an order that is still live. One that has
    // ended is answered by its status as usual.
    answer_lost_cancellations(order, CANCELLATION_LOST_UNCHECKED);
    fail_moving_requests(order, true,
                         "Order could not be checked at exchange: the move's answer was lost");
}

}  // namespace tavro::adapters
