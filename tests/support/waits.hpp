#pragma once

#include <chrono>

namespace tavro::test {

// How long a test waits for something another thread does: generous, since the suites also run
// under sanitizers on small, loaded machines.
inline constexpr std::chrono::milliseconds WAIT = std::chrono::seconds(15);

}  // namespace tavro::test
