#pragma once

#include <cstddef>
#include <string>

// The thread that writes the console's blocks, so that no caller waits for standard output.
namespace tavro::console {

// The most bytes of blocks that wait for the writer. Beyond it blocks are counted and dropped
// until the writer takes the waiting ones; then one log line says how many were dropped.
inline constexpr std::size_t WRITER_QUEUE_BYTES = 1 << 20;

// While an instance lives, every block is handed to one writer thread, which writes the blocks in
// the order they were handed over and flushes standard output whenever it has nothing left to
// write. Without one, the caller writes its block itself. One instance at a time, made and
// destroyed by the same thread; until it is destroyed, a process that ends through
// std::terminate first writes what was handed over.
class WriterThread {
public:
    WriterThread();
    // Writes everything handed over, then ends the thread.
    ~WriterThread();

    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;
};

// Waits until every block handed over so far is written and flushed; returns at once when no
// writer thread runs.
void drain();

namespace writer {

// Hands a copy of `block` to the writer thread (or drops it when too many bytes wait). False when
// no writer thread runs.
bool hand_over(const std::string& block);

// The bytes of a log line of `message`, as `console::log` writes it (defined with the layouts).
std::string log_line(const std::string& message);

}  // namespace writer

}  // namespace tavro::console
