#include "adapters/poll_thread.hpp"

#include <algorithm>
#include <utility>

namespace tavro::adapters {

PollThread::~PollThread() { stop(); }

bool PollThread::post(const std::string& name, std::function<void()> poll) {
    std::lock_guard thread_lock(thread_mutex);
    {
        std::lock_guard lock(mutex);
        if (stop_requested) return false;
        if (std::any_of(queue.begin(), queue.end(),
                        [&name](const Poll& waiting) { return waiting.name == name; })) {
            return false;
        }
        queue.push_back({name, std::move(poll)});
    }
    if (!thread.joinable()) thread = std::thread([this] { body(); });
    changed.notify_all();
    return true;
}

bool PollThread::pending(const std::string& name) const {
    std::lock_guard lock(mutex);
    if (busy && running == name) return true;
    return std::any_of(queue.begin(), queue.end(),
                       [&name](const Poll& waiting) { return waiting.name == name; });
}

bool PollThread::idle() const {
    std::lock_guard lock(mutex);
    return !busy && queue.empty();
}

bool PollThread::stopping() const {
    std::lock_guard lock(mutex);
    return stop_requested;
}

void PollThread::stop() {
    std::lock_guard stop_lock(stop_mutex);
    std::thread ending;
    {
        std::lock_guard thread_lock(thread_mutex);
        std::lock_guard lock(mutex);
        stop_requested = true;
        queue.clear();
        ending = std::move(thread);
    }
    changed.notify_all();
    // Joined without thread_mutex: the poll that runs may hand over another, which is refused.
    if (ending.joinable()) ending.join();
    std::lock_guard lock(mutex);
    stop_requested = false;
}

void PollThread::body() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !queue.empty() || stop_requested; });
        if (stop_requested) return;
        Poll poll = std::move(queue.front());
        queue.pop_front();
        busy = true;
        running = poll.name;
        lock.unlock();
        poll.run();
        // Released before the lock is taken again: what the poll holds may call back into here.
        poll.run = nullptr;
        lock.lock();
        busy = false;
        running.clear();
        changed.notify_all();
    }
}

}  // namespace tavro::adapters
