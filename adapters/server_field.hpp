#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "foundation/currency.hpp"
#include "foundation/thread_safe_object.hpp"

namespace tavro::adapters {

namespace field_detail {

// Whether a set runs the callbacks: the two values differ by the type's equality (IEEE for
// doubles, so setting NaN always runs them)...
template <typename T>
bool same_value(const T& stored, const T& given) {
    return stored == given;
}

// ...and for amounts, the text a robot reads: the two values at the stored amount's decimals,
// rounded as that text rounds them (NaN is the same as NaN).
template <typename Tag>
bool same_value(const currency::Currency<Tag>& stored, const currency::Currency<Tag>& given) {
    return currency::same_fixed_text(stored.value, given.value, stored.decimals);
}

// A field holds the last value set, whether or not the callbacks ran: a value is stored unless
// it is the one held, or a NaN replacing a NaN of the same sign (a robot reads "nan" or "-nan").
// An amount field keeps its own decimals, scale and unit: only the value is taken.
template <typename T>
void store_value(T& stored, const T& given) {
    stored = given;
}

inline void store_value(double& stored, double given) {
    if (std::isnan(stored) && std::isnan(given) && std::signbit(stored) == std::signbit(given)) {
        return;
    }
    stored = given;
}

template <typename Tag>
void store_value(currency::Currency<Tag>& stored, const currency::Currency<Tag>& given) {
    store_value(stored.value, given.value);
}

}  // namespace field_detail

// An observable value. `set` stamps the time of the call, stores the value and, when what a robot
// reads of it changes, runs `on_change` and `broadcaster` on the calling thread, after the field's
// mutex is released, so a callback may set other fields.
template <typename T>
class ServerField {
public:
    using time_point = std::chrono::system_clock::time_point;
    using Callback = std::function<void(const ServerField<T>*)>;

    explicit ServerField(const T& initial, Callback broadcast = {}, Callback change = {})
        : value(initial),
          default_value(initial),
          broadcaster(std::move(broadcast)),
          on_change(std::move(change)),
          last_set(std::chrono::system_clock::now() - std::chrono::hours(1)) {}

    ServerField(const ServerField&) = delete;
    ServerField& operator=(const ServerField&) = delete;

    void set(const T& v) {
        {
            std::lock_guard lock(mutex);
            forget_origin();
            if (!stamp_and_store(v)) return;
        }
        notify();
    }

    // The answer to a question that went out at `time` (the clock `last_set` reads): `set`,
    // unless the value held is newer, that is set after `time` (a push, a `set`, a reset) or
    // an answer to a question asked after `time`. The comparison and the write are one step
    // under the mutex, so of two writers the one with the later time wins. True when the value
    // was written (changed or not).
    bool set_if_set_before(const T& v, time_point time) {
        return set_answer(v, time, std::nullopt, [](const auto& write) { write(); });
    }

    // `set_if_set_before` for an answer that may state the venue's time of its value (`venue`):
    // refused too when the value held came from a later venue time. `within(write)` calls
    // `write` while what it checks holds (the instrument asked about is still the one selected,
    // say) under a lock of its own, or does not call it: nothing it checks changes before the
    // write. An answer without a venue time keeps the venue time held, which it is no older than.
    template <typename Within>
    bool set_answer(const T& v, time_point time, std::optional<time_point> venue, Within&& within) {
        bool written = false;
        bool changed = false;
        within([&] {
            std::lock_guard lock(mutex);
            if (!(said_at() < time) || later_at_venue(venue)) return;
            written = true;
            asked_time = time;
            if (venue) venue_time = venue;
            changed = stamp_and_store(v);
        });
        if (changed) notify();
        return written;
    }

    // A venue's push of its time `venue`: `set`, unless the value held came from a later venue
    // time. Of two pushes of one venue time the later arrival stands, as both happened. The
    // comparison and the write are one step under the mutex. True when written.
    bool set_pushed(const T& v, time_point venue) {
        {
            std::lock_guard lock(mutex);
            if (later_at_venue(venue)) return false;
            asked_time.reset();
            venue_time = venue;
            if (!stamp_and_store(v)) return true;
        }
        notify();
        return true;
    }

    // The current value, read under the field's mutex.
    T get() const {
        std::lock_guard lock(mutex);
        return value;
    }

    // The time of the last `set`, read under the field's mutex.
    time_point get_last_set() const {
        std::lock_guard lock(mutex);
        return last_set;
    }

    // Other threads set the value: read it with `get`, or holding `mutex`.
    T value;
    const T default_value;
    Callback broadcaster;
    Callback on_change;
    // The text a robot reads of a value, where it is not the value's own: when set, `set` runs
    // the callbacks only when this text changes, and the broadcaster sends it. Called holding
    // `mutex`, so it takes no lock. Set before the field is used.
    std::function<std::string(const T&)> text;
    mutable std::mutex mutex;
    time_point last_set;

private:
    // Where the value held came from, beyond its `last_set`, guarded by `mutex`: the time its
    // question went out when it was an answer, and the venue's time of it when the venue gave
    // one. A `set` says nothing of either.
    std::optional<time_point> asked_time;
    std::optional<time_point> venue_time;

    // Holding `mutex`: when the value held was the venue's word by the adapter's clock.
    time_point said_at() const { return asked_time ? *asked_time : last_set; }

    // Holding `mutex`: whether the value held came from a venue time after `venue`.
    bool later_at_venue(const std::optional<time_point>& venue) const {
        return venue && venue_time && *venue < *venue_time;
    }

    void forget_origin() {
        asked_time.reset();
        venue_time.reset();
    }

    // Holding `mutex`: stamps the time and stores the value; true when the callbacks are to run.
    bool stamp_and_store(const T& v) {
        last_set = std::chrono::system_clock::now();
        const bool shown_changes =
            text ? text(value) != text(v) : !field_detail::same_value(value, v);
        field_detail::store_value(value, v);
        return shown_changes;
    }

    void notify() {
        if (on_change) on_change(this);
        if (broadcaster) broadcaster(this);
    }
};

// An observable map edited in place: `acquire` returns a guard that holds the field's recursive
// mutex, and releasing the guard stamps `last_set` and runs `on_change` and then `broadcaster`
// before unlocking. Every release counts as a change.
template <typename K, typename V>
class ServerMapField {
public:
    using time_point = std::chrono::system_clock::time_point;
    using Map = std::map<K, V>;
    using Broadcaster = std::function<void(const ServerMapField<K, V>*, const Map&)>;
    using OnChange = std::function<void(const ServerMapField<K, V>*)>;

    explicit ServerMapField(Broadcaster broadcast = {}, OnChange change = {})
        : broadcaster(std::move(broadcast)),
          on_change(std::move(change)),
          last_set(std::chrono::system_clock::now() - std::chrono::hours(1)) {}

    ServerMapField(const ServerMapField&) = delete;
    ServerMapField& operator=(const ServerMapField&) = delete;

    ThreadSafeObject<Map> acquire() {
        return ThreadSafeObject<Map>(
            &mutex, [this] { release(); }, &values);
    }

    // "" while not valid, "[]" when valid and empty, otherwise a compact JSON array of
    // [key, value text] pairs in key order.
    std::string dump() const;

    Map values;
    mutable std::recursive_mutex mutex;
    // Set by whoever fills the map once it holds real data; cleared by the defaults.
    bool valid = false;
    Broadcaster broadcaster;
    OnChange on_change;
    // When a guard was last released, by the clock of ServerField's `last_set`; guarded by
    // `mutex`.
    time_point last_set;

private:
    // Runs inside the guard's destructor, which cannot report an error.
    void release() noexcept;
};

// The one instantiation the adapter uses: per-coin amounts.
using AmountMapField = ServerMapField<std::string, currency::Currency<currency::ASSET>>;

extern template class ServerMapField<std::string, currency::Currency<currency::ASSET>>;

}  // namespace tavro::adapters
