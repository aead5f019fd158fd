#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavro::test {

// How long a test waits for something another thread does: generous, since the suites also run
// under sanitizers on small, loaded machines.
inline constexpr std::chrono::milliseconds WAIT = std::chrono::seconds(15);

// True once `condition` holds, polling it until `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = WAIT) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavro::test
