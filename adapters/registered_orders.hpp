#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/order.hpp"

namespace tavro::adapters {

// The order's id of the kind `Id`: InternalOrderID or ExternalOrderID.
template <typename Id>
const Id& order_id_of(const Order& order) {
    if constexpr (std::is_same_v<Id, InternalOrderID>) {
        return order.internal_order_id;
    } else {
        return order.external_order_id;
    }
}

// The registry's orders in the order they were registered, read as a list of shared pointers,
// with what spares the worker and the lookups a walk over the orders that ended long ago: an
// index by internal and by venue order id, the orders the worker is to step (those not finished,
// and those handed out for a change since its last walk), the finished ones by update time, and
// those of them its owner keeps apart.
//
// Guarded by its owner's lock, orders_mutex. The ids, state, change flag and update time of a
// registered order are written under that lock by the worker's step of it, by the holder that
// registered it, or by one that had it from `find_to_change` or marked it with `touch`, each
// until the worker's next walk: then the next lookup and the next walk see what was written.
class RegisteredOrders {
    struct Entry;
    using Entries = std::list<Entry>;
    using Slot = Entries::iterator;
    // The entries by one id of their orders, the first registered found first. The empty id,
    // which many orders may hold at once (none has its venue id before its acceptance), is kept
    // apart in the order of registration.
    class IdIndex {
    public:
        using Node = std::pair<const std::string, Slot>;
        // Where an entry is held: its node, or none under the empty id.
        const Node* add(const std::string& id, Slot slot);
        void remove(const Node* node, Slot slot);
        // The first entry under `id`, or `none`.
        Slot first(const std::string& id, Slot none) const;
        // Each entry under `id`.
        void each(const std::string& id, const std::function<void(Slot)>& visit) const;
        void clear();

    private:
        std::unordered_multimap<std::string, Slot> by_id;
        std::map<std::uint64_t, Slot> without_id;
    };
    // In the order of registration, each with its order at hand.
    struct Stepped {
        std::shared_ptr<Order> order;
        Slot slot;
    };
    using Stepping = std::list<Stepped>;
    using Leaving = std::multimap<std::chrono::system_clock::time_point, Slot>;

    struct Entry {
        std::shared_ptr<Order> order;
        std::uint64_t position;
        // Where the indexes hold it.
        const IdIndex::Node* internal_id = nullptr;
        const IdIndex::Node* external_id = nullptr;
        // In `to_step`; otherwise the order was finished at its last step and waits in `leaving`.
        bool stepped = true;
        Stepping::iterator step_slot;
        Leaving::iterator leaving_slot;
        // In `unsettled`: its ids may have changed since they were indexed.
        bool unsettled = false;
        // In `apart`.
        bool kept_apart = false;
        std::list<Slot>::iterator apart_slot;
    };

public:
    using time_point = std::chrono::system_clock::time_point;
    // Which orders, finished at the worker's step, are kept apart as they leave the orders it
    // steps.
    using KeepApart = std::function<bool(const Order&)>;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = std::shared_ptr<Order>;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::shared_ptr<Order>*;
        using reference = const std::shared_ptr<Order>&;

        const_iterator() = default;
        reference operator*() const { return slot->order; }
        pointer operator->() const { return &slot->order; }
        const_iterator& operator++() {
            ++slot;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(slot++); }
        const_iterator& operator--() {
            --slot;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(slot--); }
        bool operator==(const const_iterator& other) const = default;

    private:
        friend class RegisteredOrders;
        explicit const_iterator(Entries::const_iterator slot) : slot(slot) {}
        Entries::const_iterator slot;
    };
    using iterator = const_iterator;

    explicit RegisteredOrders(KeepApart keep_apart = {}) : keep_apart(std::move(keep_apart)) {}
    RegisteredOrders(const RegisteredOrders&) = delete;
    RegisteredOrders& operator=(const RegisteredOrders&) = delete;

    const_iterator begin() const { return const_iterator(entries.begin()); }
    const_iterator end() const { return const_iterator(entries.end()); }
    bool empty() const { return entries.empty(); }
    std::size_t size() const { return entries.size(); }
    const std::shared_ptr<Order>& front() const { return entries.front().order; }
    const std::shared_ptr<Order>& back() const { return entries.back().order; }

    // Registers `order` last; the worker steps it in its next walk.
    void push_back(std::shared_ptr<Order> order);
    void clear();

    // The first registered order whose id is `id`, as a walk from the oldest finds it; empty
    // when none is.
    std::shared_ptr<Order> find(const InternalOrderID& id);
    std::shared_ptr<Order> find(const ExternalOrderID& id);
    // The same, for a holder about to change the order it finds.
    std::shared_ptr<Order> find_to_change(const InternalOrderID& id);
    std::shared_ptr<Order> find_to_change(const ExternalOrderID& id);
    // Marks a registered order about to be changed, reached otherwise than by a lookup; it is
    // found by its internal id, which a registered order keeps.
    void touch(const Order& order);

    // The worker's walk: `step` is called with each order that is not finished, and with each
    // changed since the last walk, in the order of registration. An order registered during the
    // walk waits for the next one.
    template <typename Step>
    void step_each(Step&& step) {
        if (!to_step.empty()) {
            const auto last = std::prev(to_step.end());
            for (auto it = to_step.begin();;) {
                const bool at_last = it == last;
                step(it->order);
                it = after_step(it);
                if (at_last) break;
            }
        }
        end_walk();
    }
    // A walk that changes nothing: `visit` is called with each order that is not finished (and
    // with some finished ones changed since the worker's last walk), in the order of
    // registration, without visiting the orders that ended long ago.
    template <typename Visit>
    void each_unfinished(Visit&& visit) const {
        for (const Stepped& stepped : to_step) visit(stepped.order);
    }
    // `visit` is called with each order kept apart that the worker no longer steps, in the order
    // they were finished.
    template <typename Visit>
    void each_kept_apart(Visit&& visit) const {
        for (const Slot& slot : apart) visit(slot->order);
    }
    // Whether it holds an order that was finished at the worker's last step of it.
    bool holds_finished() const { return !leaving.empty(); }
    // Removes each finished order last updated more than `age` before `now`, calling `removed`
    // with it first.
    void remove_finished(time_point now, std::chrono::seconds age,
                         const std::function<void(const std::shared_ptr<Order>&)>& removed);

private:
    template <typename Id>
    Slot first_with(const Id& id);
    // The entry after `stepped`, which leaves the entries to step when its order is finished.
    Stepping::iterator after_step(Stepping::iterator stepped);
    void end_walk();
    void mark(Slot slot);
    // Puts an entry that waits in `leaving` back among those the worker steps.
    void step_again(Slot slot);
    void leave_apart(Slot slot);
    // Indexes the entry under the ids its order holds now.
    void reindex(Slot slot);
    // Brings the index up to date with the ids of the entries that may have changed.
    void settle();
    void erase(Slot slot);

    Entries entries;
    std::uint64_t next_position = 0;
    IdIndex by_internal_id;
    IdIndex by_external_id;
    Stepping to_step;
    Leaving leaving;
    std::vector<Slot> unsettled;
    const KeepApart keep_apart;
    std::list<Slot> apart;
};

}  // namespace tavro::adapters
