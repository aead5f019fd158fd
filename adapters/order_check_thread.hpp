#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavro::adapters {

// Runs the venue's order checks one round at a time on a thread of their own, so that a slow or
// failing venue query never holds the worker, which sends the robot's orders.
class OrderCheckThread {
public:
    OrderCheckThread() = default;
    OrderCheckThread(const OrderCheckThread&) = delete;
    OrderCheckThread& operator=(const OrderCheckThread&) = delete;
    ~OrderCheckThread();

    // Hands `round` to the thread, starting the thread when it does not run; false, doing
    // nothing, while another round is in flight. `round` must not throw.
    bool start(std::function<void()> round);
    bool in_flight() const;
    // Set from the start of `stop` until it returns: the round in flight ends early.
    bool stopping() const;
    // Waits for the round in flight and ends the thread; a later `start` starts it again.
    void stop();

private:
    void body();

    // Guards every member below but `thread`, which only start and stop touch.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> next_round;
    bool busy = false;
    bool stop_requested = false;
    std::thread thread;
    std::mutex thread_mutex;
};

}  // namespace tavro::adapters
