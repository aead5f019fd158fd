#include <chrono>

#include "adapters/server.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr std::chrono::seconds ADD_ORDER_RETENTION{5400};
constexpr std::chrono::seconds PURGE_AGE{6000};

template <typename Id>
const Id& id_of(const Order& order);

template <>
const InternalOrderID& id_of<InternalOrderID>(const Order& order) {
    return order.internal_order_id;
}

template <>
const ExternalOrderID& id_of<ExternalOrderID>(const Order& order) {
    return order.external_order_id;
}

// The first order with that id, or a new one appended with it when `create` is set.
template <typename Id>
std::shared_ptr<Order> find_or_create(std::list<std::shared_ptr<Order>>& list, const Id& id,
                                      bool create) {
    for (const auto& order : list) {
        if (id_of<Id>(*order) == id) return order;
    }
    if (!create) return nullptr;
    auto order = std::make_shared<Order>();
    if constexpr (std::is_same_v<Id, InternalOrderID>) {
        order->internal_order_id = id;
    } else {
        order->external_order_id = id;
    }
    list.push_back(order);
    return order;
}

}  // namespace

bool Server::has_order(const InternalOrderID& id) { return get_order(id, false) != nullptr; }

bool Server::has_order(const ExternalOrderID& id) { return get_order(id, false) != nullptr; }

std::shared_ptr<Order> Server::get_order(const InternalOrderID& id, bool create) {
    std::lock_guard lock(orders_mutex);
    return find_or_create(orders, id, create);
}

std::shared_ptr<Order> Server::get_order(const ExternalOrderID& id, bool create) {
    std::lock_guard lock(orders_mutex);
    return find_or_create(orders, id, create);
}

std::shared_ptr<Order> Server::get_active_order_by_id(const InternalOrderID& id, bool create) {
    std::lock_guard lock(active_orders_mutex);
    return find_or_create(active_orders, id, create);
}

std::shared_ptr<Order> Server::get_active_order_by_id(const ExternalOrderID& id, bool create) {
    std::lock_guard lock(active_orders_mutex);
    return find_or_create(active_orders, id, create);
}

void Server::add_order(std::shared_ptr<Order> order) {
    if (order->processing_state == OrderProcessingState::finished &&
        now() - order->update_time > ADD_ORDER_RETENTION) {
        return;
    }
    std::lock_guard lock(orders_mutex);
    if (find_or_create(orders, order->internal_order_id, false)) {
        throw tavro::exception("Order duplicate", "tavro::adapters::Server::add_order");
    }
    orders.push_back(std::move(order));
}

// What the core keeps of an order beside it (its check, its moving pace) leaves with it.
void Server::purge_finished_orders() {
    std::lock_guard lock(orders_mutex);
    orders.remove_if([this](const std::shared_ptr<Order>& order) {
        if (order->processing_state != OrderProcessingState::finished ||
            now() - order->update_time <= PURGE_AGE) {
            return false;
        }
        const std::string& id = order->internal_order_id.value;
        if (const auto check = order_checks.find(id);
            check != order_checks.end() && check->second.order == order) {
            order_checks.erase(check);
        }
        last_moving_attempts.erase(id);
        return true;
    });
}

}  // namespace tavro::adapters
