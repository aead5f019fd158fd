#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tavro::test {

// A value that several threads read and change under one lock, with waits for a condition on
// it: every change wakes the waits.
template <typename Value>
class Guarded {
public:
    // Runs `change` on the value and returns a copy of what it returns.
    template <typename Change>
    auto change(Change&& change) {
        std::lock_guard lock(mutex);
        const Wake wake{changed};
        return std::forward<Change>(change)(value);
    }

    // Runs `read` on the value and returns a copy of what it returns.
    template <typename Read>
    auto read(Read&& read) const {
        std::lock_guard lock(mutex);
        return std::forward<Read>(read)(std::as_const(value));
    }

    // True once `condition` holds for the value; false when `timeout` passes first.
    template <typename Condition>
    bool wait(std::chrono::milliseconds timeout, Condition&& condition) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return condition(std::as_const(value)); });
    }

private:
    // Wakes the waits when the change is over, however it ends.
    struct Wake {
        std::condition_variable& changed;
        ~Wake() { changed.notify_all(); }
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Value value{};
};

}  // namespace tavro::test
