#include "adapters/registered_orders.hpp"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavro::adapters {

const RegisteredOrders::IdIndex::Node* RegisteredOrders::IdIndex::add(const std::string& id,
                                                                      Slot slot) {
    if (id.empty()) {
        without_id.emplace(slot->position, slot);
        return nullptr;
    }
    return &*by_id.emplace(id, slot);
}

void RegisteredOrders::IdIndex::remove(const Node* node, Slot slot) {
    if (!node) {
        without_id.erase(slot->position);
        return;
    }
    const auto [first, last] = by_id.equal_range(node->first);
    by_id.erase(std::find_if(first, last, [node](const Node& held) { return &held == node; }));
}

RegisteredOrders::Slot RegisteredOrders::IdIndex::first(const std::string& id, Slot none) const {
    if (id.empty()) return without_id.empty() ? none : without_id.begin()->second;
    const auto [first, last] = by_id.equal_range(id);
    if (first == last) return none;
    return std::min_element(
               first, last,
               [](const Node& a, const Node& b) { return a.second->position < b.second->position; })
        ->second;
}

void RegisteredOrders::IdIndex::each(const std::string& id,
                                     const std::function<void(Slot)>& visit) const {
    if (id.empty()) {
        for (const auto& [position, slot] : without_id) visit(slot);
        return;
    }
    const auto [first, last] = by_id.equal_range(id);
    for (auto it = first; it != last; ++it) visit(it->second);
}

void RegisteredOrders::IdIndex::clear() {
    by_id.clear();
    without_id.clear();
}

void RegisteredOrders::push_back(std::shared_ptr<Order> order) {
    entries.push_back(Entry{.order = std::move(order), .position = next_position++});
    const Slot slot = std::prev(entries.end());
    slot->internal_id = by_internal_id.add(slot->order->internal_order_id.value, slot);
    slot->external_id = by_external_id.add(slot->order->external_order_id.value, slot);
    slot->step_slot = to_step.insert(to_step.end(), {slot->order, slot});
    // The caller holds the order and may still write its ids.
    slot->unsettled = true;
    unsettled.push_back(slot);
}

void RegisteredOrders::clear() {
    apart.clear();
    unsettled.clear();
    leaving.clear();
    to_step.clear();
    by_external_id.clear();
    by_internal_id.clear();
    entries.clear();
}

template <typename Id>
RegisteredOrders::Slot RegisteredOrders::first_with(const Id& id) {
    settle();
    const IdIndex& index = std::is_same_v<Id, InternalOrderID> ? by_internal_id : by_external_id;
    for (;;) {
        const Slot first = index.first(id.value, entries.end());
        if (first == entries.end() || order_id_of<Id>(*first->order) == id) return first;
        // Its id changed without a mark: indexed anew, it leaves this id.
        reindex(first);
    }
}

std::shared_ptr<Order> RegisteredOrders::find(const InternalOrderID& id) {
    const Slot slot = first_with(id);
    return slot == entries.end() ? nullptr : slot->order;
}

std::shared_ptr<Order> RegisteredOrders::find(const ExternalOrderID& id) {
    const Slot slot = first_with(id);
    return slot == entries.end() ? nullptr : slot->order;
}

std::shared_ptr<Order> RegisteredOrders::find_to_change(const InternalOrderID& id) {
    const Slot slot = first_with(id);
    if (slot == entries.end()) return nullptr;
    mark(slot);
    return slot->order;
}

std::shared_ptr<Order> RegisteredOrders::find_to_change(const ExternalOrderID& id) {
    const Slot slot = first_with(id);
    if (slot == entries.end()) return nullptr;
    mark(slot);
    return slot->order;
}

void RegisteredOrders::touch(const Order& order) {
    settle();
    by_internal_id.each(order.internal_order_id.value, [this, &order](Slot slot) {
        if (slot->order.get() == &order) mark(slot);
    });
}

RegisteredOrders::Stepping::iterator RegisteredOrders::after_step(Stepping::iterator stepped) {
    const Order& order = *stepped->order;
    // Its next step would do nothing: it waits for its purge, or for a change.
    if (order.processing_state != OrderProcessingState::finished || order.changed) {
        return std::next(stepped);
    }
    const Slot slot = stepped->slot;
    slot->stepped = false;
    slot->leaving_slot = leaving.emplace(order.update_time, slot);
    if (keep_apart && keep_apart(order)) {
        slot->apart_slot = apart.insert(apart.end(), slot);
        slot->kept_apart = true;
    }
    return to_step.erase(stepped);
}

void RegisteredOrders::end_walk() {
    settle();
    for (const Slot& slot : unsettled) slot->unsettled = false;
    unsettled.clear();
}

void RegisteredOrders::remove_finished(
    time_point now, std::chrono::seconds age,
    const std::function<void(const std::shared_ptr<Order>&)>& removed) {
    while (!leaving.empty() && now - leaving.begin()->first > age) {
        const Slot slot = leaving.begin()->second;
        const Order& order = *slot->order;
        if (order.processing_state == OrderProcessingState::finished && !order.changed &&
            now - order.update_time > age) {
            removed(slot->order);
            erase(slot);
            continue;
        }
        leaving.erase(leaving.begin());
        if (order.processing_state != OrderProcessingState::finished || order.changed) {
            // Changed without a mark: the worker sees it again first.
            step_again(slot);
        } else {
            slot->leaving_slot = leaving.emplace(order.update_time, slot);
        }
    }
}

void RegisteredOrders::mark(Slot slot) {
    if (!slot->unsettled) {
        slot->unsettled = true;
        unsettled.push_back(slot);
    }
    if (!slot->stepped) {
        leaving.erase(slot->leaving_slot);
        step_again(slot);
    }
}

// Mostly an order that ended lately: its place is sought from the newest.
void RegisteredOrders::step_again(Slot slot) {
    leave_apart(slot);
    auto after = to_step.end();
    while (after != to_step.begin() && std::prev(after)->slot->position > slot->position) {
        --after;
    }
    slot->step_slot = to_step.insert(after, {slot->order, slot});
    slot->stepped = true;
}

void RegisteredOrders::reindex(Slot slot) {
    for (auto [index, indexed, id] :
         {std::tuple{&by_internal_id, &slot->internal_id, &slot->order->internal_order_id.value},
          std::tuple{&by_external_id, &slot->external_id, &slot->order->external_order_id.value}}) {
        if (*indexed ? (*indexed)->first == *id : id->empty()) continue;
        index->remove(*indexed, slot);
        *indexed = index->add(*id, slot);
    }
}

void RegisteredOrders::settle() {
    for (const Slot& slot : unsettled) reindex(slot);
}

void RegisteredOrders::leave_apart(Slot slot) {
    if (!slot->kept_apart) return;
    apart.erase(slot->apart_slot);
    slot->kept_apart = false;
}

void RegisteredOrders::erase(Slot slot) {
    leave_apart(slot);
    by_internal_id.remove(slot->internal_id, slot);
    by_external_id.remove(slot->external_id, slot);
    if (slot->stepped) {
        to_step.erase(slot->step_slot);
    } else {
        leaving.erase(slot->leaving_slot);
    }
    if (slot->unsettled) unsettled.erase(std::find(unsettled.begin(), unsettled.end(), slot));
    entries.erase(slot);
}

}  // namespace tavro::adapters
