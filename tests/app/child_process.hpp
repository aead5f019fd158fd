#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

// A program run as a child process. Its environment is the test's, with `environment` added or
// replacing variables of the same name; a thread collects its standard output and standard error.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    // Kills the child when it still runs.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send_signal(int number);

    // The exit code once the child has ended and its output is complete; -1 when a signal ended
    // it; nothing when it still runs after `timeout` (it is then killed).
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // True once the standard output holds `text`, waiting up to `timeout`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

    // Stops reading the child's standard output until `read_output`: once the pipe is full, the
    // child's writes to it block, as with a pipe to a logger that stopped reading.
    void hold_output();
    void read_output();

    std::string output() const;
    std::string errors() const;

private:
    void collect(int output_descriptor, int error_descriptor);
    void kill_and_reap();

    pid_t pid = -1;
    // Written to wake the collector when the hold on the output ends.
    int wake_pipe[2] = {-1, -1};
    bool output_held = false;
    bool reaped = false;
    std::thread collector;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string output_text;
    std::string error_text;
};

}  // namespace tavro::test
