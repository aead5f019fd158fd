/*
 * Runs a program and collects its standard output, with a way to stop early. run_program spawns
 * the child on the writing end of a pipe, reads the other end until it closes, then waits for the
 * exit, asking should_end along the way. A stop or a failed read ends in SIGKILL and a reap.
 */
#include "adapters/uniswap/script_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/exception.hpp"

extern char** environ;

namespace tavro::adapters::uniswap {

namespace {

const char* const CONTEXT = "tavro::adapters::uniswap::run_program()";

std::string system_error_text(int number) {
    // This is the GNU strerror_r: it returns the text, which need not be in the buffer.
    char buffer[256];
    return strerror_r(number, buffer, sizeof buffer);
}

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int number) : number(number) {}
    ~Descriptor() { close(); }
    // A copy would close the same number twice, and by then it may belong to a file another thread
    // opened.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void close() {
        if (number >= 0) ::close(number);
        // Makes a second close, such as the destructor's after an early one, do nothing.
        number = -1;
    }
    int get() const { return number; }

private:
    int number;
};

// The child's descriptors and signals: standard input from /dev/null, standard output into the
// pipe, nothing else of this process, every signal at its default and none blocked.
class SpawnSettings {
public:
    explicit SpawnSettings(int output) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The actions run in the order added: a pipe end at 7 must be copied to 1 before
        // everything from 3 up is closed. The copy does not inherit close-on-exec, so it survives
        // into the program.
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Standard error stays open and shared with this process.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        // A signal ignored here would otherwise stay ignored in the program, as exec keeps that
        // setting.
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // Without these flags both signal sets would be disregarded.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

pid_t start(const std::vector<std::string>& arguments, int output) {
    std::vector<char*> vector;
    for (const auto& argument : arguments) vector.push_back(const_cast<char*>(argument.c_str()));
    // argv must end with a null pointer. The pointers refer to the caller's strings, and
    // `arguments` needs at least the program's name.
    vector.push_back(nullptr);
    SpawnSettings settings(output);
    pid_t pid = -1;
    // Searches PATH for a bare name such as "node", and returns the error number instead of
    // setting errno.
    const int error = posix_spawnp(&pid, vector[0], &settings.actions, &settings.attributes,
                                   vector.data(), environ);
    if (error != 0) {
        throw tavro::exception("Cannot start \"" + arguments[0] + "\": " + system_error_text(error),
                               CONTEXT);
    }
    return pid;
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    reap(pid);
}

// Reads the pipe to its end; false when `should_end` stopped the reading first.
bool read_to_end(int input, std::string& output, const std::function<bool()>& should_end,
                 std::chrono::milliseconds check_interval) {
    char buffer[4096];
    for (;;) {
        if (should_end()) return false;
        pollfd ready{input, POLLIN, 0};
        // Waits one interval at most, so should_end is asked again even while the program is
        // silent.
        const int count = ::poll(&ready, 1, static_cast<int>(check_interval.count()));
        if (count < 0 && errno != EINTR) {
            throw tavro::exception(
                "Cannot wait for the program's output: " + system_error_text(errno), CONTEXT);
        }
        if (count <= 0) continue;
        const ssize_t length = ::read(input, buffer, sizeof buffer);
        // End of file comes only once every copy of the writing end is closed.
        if (length == 0) return true;
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw tavro::exception("Cannot read the program's output: " + system_error_text(errno),
                                   CONTEXT);
        }
        output.append(buffer, static_cast<std::size_t>(length));
        // Checked after appending, so the text passes the limit by one buffer at most before this
        // throws.
        if (output.size() > MAX_PROGRAM_OUTPUT) {
            throw tavro::exception(
                "The program wrote more than " + std::to_string(MAX_PROGRAM_OUTPUT) + " bytes",
                CONTEXT);
        }
    }
}

// Waits for the end of a program whose output has closed; false when `should_end` came first.
bool wait_for_exit(pid_t pid, const std::function<bool()>& should_end,
                   std::chrono::milliseconds check_interval) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        // Zero means still running. An error such as ECHILD counts as ended, since there is no
        // child left to wait for.
        if (ended == pid || (ended < 0 && errno != EINTR)) return true;
        if (should_end()) return false;
        std::this_thread::sleep_for(pause);
        // With an interval of 100 ms the pauses are 1, 2, 4, 8, 16, 32, 64 and then 100.
        pause = std::min(pause * 2, check_interval);
    }
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& arguments,
                       const std::function<bool()>& should_end,
                       std::chrono::milliseconds check_interval) {
    int ends[2];
    // Close-on-exec keeps both ends out of programs other threads start, where a stray writing end
    // would hold the pipe open.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw tavro::exception("Cannot make a pipe: " + system_error_text(errno), CONTEXT);
    }
    Descriptor input(ends[0]);
    Descriptor output(ends[1]);
    const pid_t pid = start(arguments, output.get());
    // While this process held its own writing end, the read would never see the end of file.
    output.close();

    ProgramRun run;
    try {
        run.finished = read_to_end(input.get(), run.output, should_end, check_interval);
    } catch (...) {
        kill_and_reap(pid);
        throw;
    }
    input.close();
    if (run.finished) run.finished = wait_for_exit(pid, should_end, check_interval);
    // Covers a stop during the reading or the waiting. The child has not been reaped in either
    // case, so the pid is still its own.
    if (!run.finished) kill_and_reap(pid);
    return run;
}

}  // namespace tavro::adapters::uniswap
