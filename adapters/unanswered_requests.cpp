#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "adapters/server.hpp"

namespace tavro::adapters {

namespace {

// Whether `order` can conclude a request now: finished, or one the venue may hold live, which a
// check shows.
bool settled_or_open(const Order& order) {
    const OrderProcessingState state = order.processing_state;
    return state == OrderProcessingState::finished ||
           (order.status == OrderStatus::live &&
            (state == OrderProcessingState::sent || state == OrderProcessingState::accepted ||
             state == OrderProcessingState::active));
}

}  // namespace

// A venue may keep its connection up and still never answer a request. Only the requests past
// the limit are looked at under orders_mutex, so a cycle without them takes no order lock.
void Server::lose_unanswered_requests() {
    const time_point overdue = now() - ACKNOWLEDGEMENT_TIMEOUT;
    std::vector<CancellationRequest> cancellations;
    {
        std::lock_guard lock(cancellation_requests_mutex);
        for (const auto& request : cancellation_requests) {
            if (!request.answer_lost && request.sent_time <= overdue) {
                cancellations.push_back(request);
            }
        }
    }
    std::vector<std::shared_ptr<OrderMovingRequest>> moves;
    {
        std::lock_guard lock(moving_requests_mutex);
        for (const auto& request : moving_requests) {
            if (!request->answer_lost && request->sent_time <= overdue) moves.push_back(request);
        }
    }
    if (cancellations.empty() && moves.empty()) return;
    std::lock_guard lock(orders_mutex);
    for (const auto& request : cancellations) lose_overdue_cancellation(request);
    for (const auto& request : moves) lose_overdue_move(request);
}

// An order still on its way to the venue, or to its end, is looked at again in a later cycle.
void Server::lose_overdue_cancellation(const CancellationRequest& request) {
    const std::shared_ptr<Order> order = order_named_by(request);
    if (!order) {
        notify_order_cancellation_request_rejected(request.request, CANCELLATION_LOST_NOT_HELD);
        return;
    }
    if (!settled_or_open(*order)) return;
    {
        std::lock_guard lock(cancellation_requests_mutex);
        const auto pending = std::find_if(
            cancellation_requests.begin(), cancellation_requests.end(),
            [&request](const auto& each) { return each.request.value == request.request.value; });
        // Answered since it was found overdue.
        if (pending == cancellation_requests.end()) return;
        pending->answer_lost = true;
    }
    conclude_lost_requests(order);
}

void Server::lose_overdue_move(const std::shared_ptr<OrderMovingRequest>& request) {
    if (!settled_or_open(*request->order)) return;
    {
        std::lock_guard lock(moving_requests_mutex);
        if (std::find(moving_requests.begin(), moving_requests.end(), request) ==
            moving_requests.end()) {
            return;
        }
        request->answer_lost = true;
    }
    conclude_lost_requests(request->order);
}

// A check of the order already under way answers the requests as well.
void Server::conclude_lost_requests(const std::shared_ptr<Order>& order) {
    if (order->processing_state == OrderProcessingState::finished) {
        end_lost_requests(*order);
    } else if (venue_checks_orders) {
        const time_point moment = now();
        order_checks.try_emplace(
            order->internal_order_id.value,
            OrderCheck{
                .order = order, .due = moment, .since = moment, .login = order_check_logins});
    } else {
        end_unchecked_requests(*order);
    }
}

}  // namespace tavro::adapters
