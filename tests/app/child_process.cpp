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
    if (::pipe2(output_pipe, O_CLOEXEC) != 0 || ::pipe2(error_pipe, O_CLOEXEC) != 0) {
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
}

void ChildProcess::collect(int output_descriptor, int error_descriptor) {
    pollfd descriptors[2] = {{output_descriptor, POLLIN, 0}, {error_descriptor, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& descriptor : descriptors) {
            if (descriptor.fd < 0 || descriptor.revents == 0) continue;
            char buffer[4096];
            const auto count = ::read(descriptor.fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                ::close(descriptor.fd);
                descriptor.fd = -1;
                --open_count;
                continue;
            }
            std::lock_guard lock(mutex);
            (descriptor.fd == output_descriptor ? output_text : error_text).append(buffer, count);
            changed.notify_all();
        }
    }
    for (const auto& descriptor : descriptors) {
        if (descriptor.fd >= 0) ::close(descriptor.fd);
    }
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
}

}  // namespace tavro::test
