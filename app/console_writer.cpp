#include "app/console_writer.hpp"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/console.hpp"

namespace tavro::console {

namespace {

// The blocks handed over and the writer thread's state, all under `mutex`. The writer takes
// `stdout_mtx` only after it has released `mutex`, so the two never nest.
struct Queue {
    std::mutex mutex;
    // The writer has blocks to write, a dropped count to report, or is asked to stop.
    std::condition_variable wake;
    // The writer has written and flushed everything, or has ended.
    std::condition_variable settled;
    std::vector<std::string> blocks;
    std::size_t bytes = 0;
    std::size_t dropped = 0;
    // Blocks are accepted from the writer's start until it has ended.
    bool running = false;
    bool stopping = false;
    // The writer holds blocks it has not yet written and flushed.
    bool busy = false;
    std::thread thread;
    std::terminate_handler previous_terminate = nullptr;
};

// Never destroyed: threads may log while the process's static objects are torn down.
Queue& queue() {
    static Queue& instance = *new Queue;
    return instance;
}

void write_out(const std::vector<std::string>& blocks, std::size_t dropped) {
    std::string notice;
    if (dropped > 0) {
        notice = writer::log_line(std::to_string(dropped) +
                                  " console messages were dropped while standard output was "
                                  "blocked");
    }
    std::lock_guard lock(stdout_mtx);
    for (const auto& block : blocks) std::cout << block;
    std::cout << notice;
}

void flush_output() {
    std::lock_guard lock(stdout_mtx);
    std::cout.flush();
}

void writer_body() {
    auto& q = queue();
    std::vector<std::string> batch;
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.wake.wait(lock, [&q] { return !q.blocks.empty() || q.dropped > 0 || q.stopping; });
        if (q.blocks.empty() && q.dropped == 0) break;
        batch.clear();
        batch.swap(q.blocks);
        q.bytes = 0;
        const auto dropped = std::exchange(q.dropped, 0);
        q.busy = true;
        lock.unlock();
        try {
            write_out(batch, dropped);
        } catch (const std::exception&) {
            // Only building the notice can fail (memory); the stream's own errors are ignored.
        }
        lock.lock();
        if (q.blocks.empty() && q.dropped == 0) {
            lock.unlock();
            flush_output();
            lock.lock();
            if (q.blocks.empty() && q.dropped == 0) {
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
                   [&q] { return !q.running || (q.blocks.empty() && q.dropped == 0 && !q.busy); });
}

namespace writer {

bool hand_over(std::string& block) {
    auto& q = queue();
    bool was_empty = false;
    {
        std::lock_guard lock(q.mutex);
        if (!q.running) return false;
        // Once a block is dropped, every later one is too until the writer takes the waiting
        // ones: the count then stands exactly where the missing blocks were.
        if (q.dropped > 0 || (!q.blocks.empty() && q.bytes + block.size() > WRITER_QUEUE_BYTES)) {
            ++q.dropped;
            return true;
        }
        was_empty = q.blocks.empty();
        q.bytes += block.size();
        q.blocks.push_back(std::move(block));
    }
    if (was_empty) q.wake.notify_one();
    return true;
}

}  // namespace writer

}  // namespace tavro::console
