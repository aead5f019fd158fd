#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Running one external program and collecting its standard output.
namespace tavro::adapters::uniswap {

struct ProgramRun {
    // Everything the program wrote to its standard output.
    std::string output;
    // False when the program was ended because `should_end` answered true.
    bool finished = true;
};

// Output beyond this ends the program as a failure.
inline constexpr std::size_t MAX_PROGRAM_OUTPUT = 16 * 1024 * 1024;

// Starts the program `arguments[0]`, looked up on PATH, with `arguments` as its argument vector,
// without a shell. Its standard input is /dev/null, its standard output a pipe read to the end,
// its standard error the adapter's; it inherits no other descriptor, and every signal has its
// default action in it. Waits until it has ended; its exit status is not looked at.
// `should_end` is asked at least every `check_interval` while the program runs: true kills it
// and the run comes back unfinished. Throws tavro::exception when the program cannot be started
// or writes more than MAX_PROGRAM_OUTPUT.
ProgramRun run_program(const std::vector<std::string>& arguments,
                       const std::function<bool()>& should_end,
                       std::chrono::milliseconds check_interval = std::chrono::milliseconds(100));

}  // namespace tavro::adapters::uniswap
