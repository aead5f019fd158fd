#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavro::adapters {

// Runs a venue's REST polls one at a time, in the order they were handed over, on a thread of
// their own: neither the worker, which sends the robot's orders, nor a connection's thread, which
// reads the venue's frames, waits for a venue's answer.
class PollThread {
public:
    PollThread() = default;
    PollThread(const PollThread&) = delete;
    PollThread& operator=(const PollThread&) = delete;
    ~PollThread();

    // Queues `poll` under `name`, starting the thread when it does not run; false, doing nothing,
    // while a poll of that name waits in the queue (one that has begun does not count: what it
    // asked may be older than what made it due again) or the thread is stopping. `poll` must not
    // throw.
    bool post(const std::string& name, std::function<void()> poll);
    // Whether a poll of that name waits or runs.
    bool pending(const std::string& name) const;
    // No poll waits or runs.
    bool idle() const;
    // Set from the start of `stop` until it returns: a long poll may end early.
    bool stopping() const;
    // Drops the polls that wait, waits for the one that runs and ends the thread; a later `post`
    // starts it again.
    void stop();

private:
    struct Poll {
        std::string name;
        std::function<void()> run;
    };

    void body();

    // Guards every member below but the last three. `thread` is guarded by thread_mutex, taken
    // before `mutex` and never held across a join; stop_mutex makes one stop at a time.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Poll> queue;
    std::string running;
    bool busy = false;
    bool stop_requested = false;
    std::thread thread;
    std::mutex thread_mutex;
    std::mutex stop_mutex;
};

}  // namespace tavro::adapters
