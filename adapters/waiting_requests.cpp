#include <memory>
#include <mutex>
#include <string>

#include "adapters/server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

bool Server::on_its_way(const Order& order) {
    const OrderProcessingState state = order.processing_state;
    return state == OrderProcessingState::queued || state == OrderProcessingState::sending ||
           state == OrderProcessingState::sent;
}

bool Server::push_waits(const std::shared_ptr<Order>& order) {
    if (!on_its_way(*order)) return false;
    waiting_pushes.push_back(order);
    console::log("Order push of \"" + order->internal_order_id.value +
                 "\" waits for the exchange's answer to the order");
    return true;
}

// A request whose hand-over fails is reported as the worker reports its steps' errors; those behind
// it are released in the next cycle.
void Server::release_waiting_requests() {
    for (auto it = waiting_cancellations.begin(); it != waiting_cancellations.end();) {
        if (on_its_way(*it->order)) {
            ++it;
            continue;
        }
        const WaitingCancellation released = *it;
        it = waiting_cancellations.erase(it);
        if (released.order->status == OrderStatus::live) {
            hand_over_cancellation(released.request);
        } else {
            answer_from_end(released.request, *released.order);
        }
    }
    for (auto it = waiting_pushes.begin(); it != waiting_pushes.end();) {
        if (on_its_way(**it)) {
            ++it;
            continue;
        }
        const std::shared_ptr<Order> order = *it;
        it = waiting_pushes.erase(it);
        if (order->status == OrderStatus::live) {
            push_found_order(order);
        } else {
            console::log("Order push of \"" + order->internal_order_id.value +
                         "\" is dropped: the order ended before the exchange accepted it");
        }
    }
}

}  // namespace tavro::adapters
