#include "adapters/order_check_thread.hpp"

#include <utility>

namespace tavro::adapters {

OrderCheckThread::~OrderCheckThread() { stop(); }

bool OrderCheckThread::start(std::function<void()> round) {
    std::lock_guard thread_lock(thread_mutex);
    {
        std::lock_guard lock(mutex);
        if (busy) return false;
        busy = true;
        next_round = std::move(round);
    }
    if (!thread.joinable()) thread = std::thread([this] { body(); });
    changed.notify_all();
    return true;
}

bool OrderCheckThread::in_flight() const {
    std::lock_guard lock(mutex);
    return busy;
}

bool OrderCheckThread::stopping() const {
    std::lock_guard lock(mutex);
    return stop_requested;
}

void OrderCheckThread::stop() {
    std::lock_guard thread_lock(thread_mutex);
    if (!thread.joinable()) return;
    {
        std::lock_guard lock(mutex);
        stop_requested = true;
    }
    changed.notify_all();
    thread.join();
    std::lock_guard lock(mutex);
    stop_requested = false;
}

void OrderCheckThread::body() {
    std::unique_lock lock(mutex);
    for (;;) {
        // A round handed over before the stop still runs: its answers are the venue's word.
        changed.wait(lock, [this] { return static_cast<bool>(next_round) || stop_requested; });
        if (!next_round) return;
        std::function<void()> round = std::move(next_round);
        next_round = nullptr;
        lock.unlock();
        round();
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

}  // namespace tavro::adapters
