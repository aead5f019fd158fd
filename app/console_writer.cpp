#include "app/console_writer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/console.hpp"

namespace tavro::console {

namespace {

// The text handed over and the writer thread's state, all under `mutex`. The writer takes
// `stdout_mtx` only after it has released `mutex`, so the two never nest.
struct Queue {
    std::mutex mutex;
    // The writer has text to write, a dropped count to report, or is asked to stop.
    std::condition_variable wake;
    // The writer has written and flushed everything, or has ended.
    std::condition_variable settled;
    // The blocks in the order they were handed over, as one text: the writer swaps it with its
    // own buffer, so no block's memory passes from thread to thread.
    std::string pending;
    std::size_t dropped = 0;
    // Blocks are accepted from the writer's start until it has ended.
    bool running = false;
    bool stopping = false;
    // The writer waits on `wake`: only then does a caller wake it.
    bool waiting = false;
    // The writer holds text it has not yet written and flushed.
    bool busy = false;
    std::thread thread;
    std::terminate_handler previous_terminate = nullptr;
};

constexpr std::chrono::milliseconds LINGER{1};

// Never destroyed: threads may log while the process's static objects are torn down.
Queue& queue() {
    static Queue& instance = *new Queue;
    return instance;
}

void write_out(const std::string& text, std::size_t dropped) {
    std::string notice;
    if (dropped > 0) {
        notice = writer::log_line(std::to_string(dropped) +
                                  " console messages were dropped while standard output was "
                                  "blocked");
    }
    std::lock_guard lock(stdout_mtx);
    std::cout << text << notice;
}

void flush_output() {
    std::lock_guard lock(stdout_mtx);
    std::cout.flush();
}

void writer_body() {
    auto& q = queue();
    std::string batch;
    std::unique_lock lock(q.mutex);
    for (;;) {
        // Lines that follow soon after a write are taken together, without each caller having
        // to wake the writer; only a writer that has gone idle is woken by the next line.
        if (q.pending.empty() && q.dropped == 0 && !q.stopping) q.wake.wait_for(lock, LINGER);
        while (q.pending.empty() && q.dropped == 0 && !q.stopping) {
            q.waiting = true;
            q.wake.wait(lock);
        }
        q.waiting = false;
        if (q.pending.empty() && q.dropped == 0) break;
        batch.swap(q.pending);
        const auto dropped = std::exchange(q.dropped, 0);
        q.busy = true;
        lock.unlock();
        try {
            write_out(batch, dropped);
        } catch (const std::exception&) {
            // Only building the notice can fail (memory); the stream's own errors are ignored.
        }
        batch.clear();
        // A lone block far beyond the bound leaves no lasting buffer behind.
        if (batch.capacity() > 2 * WRITER_QUEUE_BYTES) batch.shrink_to_fit();
        lock.lock();
        if (q.pending.empty() && q.dropped == 0) {
            lock.unlock();
            flush_output();
            lock.lock();
            if (q.pending.empty() && q.dropped == 0) {
                q.busy = false;
                q.settled.notify_all();
            }
        }
    }
    q.running = false;
    q.busy = false;
    q.settled.notify_all();
}

[[noreturn]] void write_before_terminating() {
    auto& q = queue();
    if (std::this_thread::get_id() != q.thread.get_id()) drain();
    if (q.previous_terminate != nullptr) q.previous_terminate();
    std::abort();
}

}  // namespace

WriterThread::WriterThread() {
    auto& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.running = true;
        q.stopping = false;
    }
    q.thread = std::thread(writer_body);
    q.previous_terminate = std::set_terminate(write_before_terminating);
}

WriterThread::~WriterThread() {
    auto& q = queue();
    std::set_terminate(q.previous_terminate);
    {
        std::lock_guard lock(q.mutex);
        q.stopping = true;
    }
    q.wake.notify_one();
    q.thread.join();
}

void drain() {
    auto& q = queue();
    std::unique_lock lock(q.mutex);
    q.settled.wait(lock,
                   [&q] { return !q.running || (q.pending.empty() && q.dropped == 0 && !q.busy); });
}

namespace writer {

bool hand_over(const std::string& block) {
    auto& q = queue();
    bool wake_writer = false;
    {
        std::lock_guard lock(q.mutex);
        if (!q.running) return false;
        // Once a block is dropped, every later one is too until the writer takes the waiting
        // ones: the count then stands exactly where the missing blocks were.
        if (q.dropped > 0 ||
            (!q.pending.empty() && q.pending.size() + block.size() > WRITER_QUEUE_BYTES)) {
            ++q.dropped;
            return true;
        }
        q.pending += block;
        wake_writer = std::exchange(q.waiting, false);
    }
    if (wake_writer) q.wake.notify_one();
    return true;
}

}  // namespace writer

}  // namespace tavro::console
