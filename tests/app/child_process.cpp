#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tavro::test {

namespace {

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (!changes.contains(name)) result.push_back(text);
    }
    for (const auto& [name, value] : changes) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

void check(int result, const char* step) {
    if (result != 0) {
        throw std::runtime_error(std::string(step) + " failed: " + std::strerror(result));
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    int output_pipe[2];
    int error_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    posix_spawn_file_actions_adddup2(&actions, output_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], STDERR_FILENO);

    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    auto environment_texts = merged_environment(environment);
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output_pipe[1]);
    ::close(error_pipe[1]);
    if (spawned != 0) {
        ::close(output_pipe[0]);
        ::close(error_pipe[0]);
        check(spawned, "posix_spawn");
    }
    collector = std::thread(
        [this, output = output_pipe[0], error = error_pipe[0]] { collect(output, error); });
}

ChildProcess::~ChildProcess() {
    if (!reaped) kill_and_reap();
    if (collector.joinable()) collector.join();
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
}

void ChildProcess::collect(int output_descriptor, int error_descriptor) {
    int descriptors[2] = {output_descriptor, error_descriptor};
    while (descriptors[0] >= 0 || descriptors[1] >= 0) {
        bool held = false;
        {
            std::lock_guard lock(mutex);
            held = output_held;
        }
        // poll skips a negative descriptor: a held or closed output is not read.
        pollfd polled[3] = {{held ? -1 : descriptors[0], POLLIN, 0},
                            {descriptors[1], POLLIN, 0},
                            {wake_pipe[0], POLLIN, 0}};
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[2].revents != 0) {
            char ignored[64];
            [[maybe_unused]] const auto count = ::read(wake_pipe[0], ignored, sizeof ignored);
        }
        for (int i = 0; i < 2; ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            char buffer[4096];
            const auto count = ::read(polled[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                ::close(descriptors[i]);
                descriptors[i] = -1;
                continue;
            }
            std::lock_guard lock(mutex);
            (i == 0 ? output_text : error_text).append(buffer, count);
            changed.notify_all();
        }
    }
    for (const int descriptor : descriptors) {
        if (descriptor >= 0) ::close(descriptor);
    }
}

void ChildProcess::hold_output() {
    std::lock_guard lock(mutex);
    output_held = true;
}

void ChildProcess::read_output() {
    {
        std::lock_guard lock(mutex);
        output_held = false;
    }
    [[maybe_unused]] const auto count = ::write(wake_pipe[1], "w", 1);
}

void ChildProcess::send_signal(int number) {
    if (!reaped) ::kill(pid, number);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const auto result = ::waitpid(pid, &status, WNOHANG);
        if (result == pid) break;
        if (result < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped = true;
    read_output();
    if (collector.joinable()) collector.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout,
                            [&] { return output_text.find(text) != std::string::npos; });
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex);
    return output_text;
}

std::string ChildProcess::errors() const {
    std::lock_guard lock(mutex);
    return error_text;
}

void ChildProcess::kill_and_reap() {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    read_output();
}

}  // namespace tavro::test
