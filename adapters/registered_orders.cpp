#include "adapters/registered_orders.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace tavro::adapters {

namespace {

// Moves the entry at `position` from the id it was indexed under to `id`.
template <typename Index, typename Slot>
void index_under(Index& index, typename Index::value_type*& indexed, const std::string& id,
                 std::uint64_t position, Slot slot) {
    if (indexed && indexed->first == id) return;
    if (indexed) {
        indexed->second.erase(position);
        if (indexed->second.empty()) index.erase(index.find(indexed->first));
    }
    auto& bucket = *index.try_emplace(id).first;
    bucket.second.emplace(position, slot);
    indexed = &bucket;
}

}  // namespace

void RegisteredOrders::push_back(std::shared_ptr<Order> order) {
    entries.push_back(Entry{.order = std::move(order), .position = next_position++});
    const Slot slot = std::prev(entries.end());
    by_address.emplace(slot->order.get(), slot);
    slot->step_slot = to_step.insert(to_step.end(), {slot->order, slot});
    // The caller holds the order and may still write its ids.
    slot->unsettled = true;
    unsettled.push_back(slot);
    reindex(slot);
}

void RegisteredOrders::clear() {
    unsettled.clear();
    leaving.clear();
    to_step.clear();
    by_address.clear();
    by_external_id.clear();
    by_internal_id.clear();
    entries.clear();
}

template <typename Id>
RegisteredOrders::Slot RegisteredOrders::first_with(const Id& id) {
    settle();
    IdIndex& index = std::is_same_v<Id, InternalOrderID> ? by_internal_id : by_external_id;
    for (;;) {
        const auto bucket = index.find(id.value);
        if (bucket == index.end()) return entries.end();
        const Slot first = bucket->second.begin()->second;
        if (order_id_of<Id>(*first->order) == id) return first;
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
    const auto [first, last] = by_address.equal_range(&order);
    for (auto it = first; it != last; ++it) mark(it->second);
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
    auto after = to_step.end();
    while (after != to_step.begin() && std::prev(after)->slot->position > slot->position) {
        --after;
    }
    slot->step_slot = to_step.insert(after, {slot->order, slot});
    slot->stepped = true;
}

void RegisteredOrders::reindex(Slot slot) {
    index_under(by_internal_id, slot->internal_id, slot->order->internal_order_id.value,
                slot->position, slot);
    index_under(by_external_id, slot->external_id, slot->order->external_order_id.value,
                slot->position, slot);
}

void RegisteredOrders::settle() {
    for (const Slot& slot : unsettled) reindex(slot);
}

void RegisteredOrders::erase(Slot slot) {
    for (auto [index, indexed] : {std::pair{&by_internal_id, slot->internal_id},
                                  std::pair{&by_external_id, slot->external_id}}) {
        indexed->second.erase(slot->position);
        if (indexed->second.empty()) index->erase(index->find(indexed->first));
    }
    const auto [first, last] = by_address.equal_range(slot->order.get());
    by_address.erase(
        std::find_if(first, last, [slot](const auto& held) { return held.second == slot; }));
    if (slot->stepped) {
        to_step.erase(slot->step_slot);
    } else {
        leaving.erase(slot->leaving_slot);
    }
    if (slot->unsettled) unsettled.erase(std::find(unsettled.begin(), unsettled.end(), slot));
    entries.erase(slot);
}

}  // namespace tavro::adapters
