#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "adapters/poll_thread.hpp"

namespace tavro::adapters {

// Runs the venue requests of the robots' commands that wait for the venue's answer, one at a
// time, in the order they were handed over, on a thread of their own: the threads that read the
// robots' frames, and so their orders and cancellations, never wait for them. Unlike a poll, a
// command is never dropped for another that waits.
class CommandThread {
public:
    // Queues `command` behind those that wait, starting the thread when it does not run; false,
    // doing nothing, while the thread is stopping. `command` must not throw.
    bool post(std::function<void()> command);
    // No command waits or runs.
    bool idle() const;
    // Drops the commands that wait, waits for the one that runs and ends the thread; a later
    // `post` starts it again.
    void stop();

private:
    // Each command is queued under a name of its own, so that none stands for another.
    std::atomic<std::uint64_t> posted{0};
    PollThread thread;
};

}  // namespace tavro::adapters
