#include <chrono>
#include <list>
#include <memory>
#include <type_traits>

#include "adapters/server.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr std::chrono::seconds ADD_ORDER_RETENTION{5400};
constexpr std::chrono::seconds PURGE_AGE{6000};

template <typename Id>
std::shared_ptr<Order> order_with(const Id& id) {
    auto order = std::make_shared<Order>();
    if constexpr (std::is_same_v<Id, InternalOrderID>) {
        order->internal_order_id = id;
    } else {
        order->external_order_id = id;
    }
    return order;
}

// The first order with that id, or a new one appended with it when `create` is set.
template <typename Id>
std::shared_ptr<Order> find_or_create(std::list<std::shared_ptr<Order>>& list, const Id& id,
                                      bool create) {
    for (const auto& order : list) {
        if (order_id_of<Id>(*order) == id) return order;
    }
    if (!create) return nullptr;
    list.push_back(order_with(id));
    return list.back();
}

// The same in the registry, whose caller may change what it is handed: the worker steps it in
// its next cycle.
template <typename Id>
std::shared_ptr<Order> find_or_create(RegisteredOrders& orders, const Id& id, bool create) {
    if (auto order = orders.find_to_change(id)) return order;
    if (!create) return nullptr;
    orders.push_back(order_with(id));
    return orders.back();
}

}  // namespace

bool Server::has_order(const InternalOrderID& id) {
    std::lock_guard lock(orders_mutex);
    return orders.find(id) != nullptr;
}

bool Server::has_order(const ExternalOrderID& id) {
    std::lock_guard lock(orders_mutex);
    return orders.find(id) != nullptr;
}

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
    if (orders.find(order->internal_order_id)) {
        throw tavro::exception("Order duplicate", "tavro::adapters::Server::add_order");
    }
    orders.push_back(std::move(order));
}

// What the core keeps of an order beside it (its check, its moving pace) leaves with it.
void Server::purge_finished_orders() {
    std::lock_guard lock(orders_mutex);
    if (!orders.holds_finished()) return;
    orders.remove_finished(now(), PURGE_AGE, [this](const std::shared_ptr<Order>& order) {
        const std::string& id = order->internal_order_id.value;
        if (const auto check = order_checks.find(id);
            check != order_checks.end() && check->second.order == order) {
            order_checks.erase(check);
        }
        last_moving_attempts.erase(id);
    });
}

}  // namespace tavro::adapters
