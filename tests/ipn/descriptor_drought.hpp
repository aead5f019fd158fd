#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

// Fills the descriptor table of the process until the next descriptor cannot be had, and gives
// it back on destruction.
class DescriptorDrought {
public:
    DescriptorDrought() {
        ::getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            lowered.rlim_cur = std::max<rlim_t>(lowered.rlim_cur,
                                                std::stoul(entry.path().filename().string()) + 1);
        }
        lowered.rlim_cur += 8;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int copy = ::dup(0); copy >= 0; copy = ::dup(0)) held.push_back(copy);
    }

    ~DescriptorDrought() {
        for (const int copy : held) ::close(copy);
        ::setrlimit(RLIMIT_NOFILE, &original);
    }

private:
    rlimit original{};
    std::vector<int> held;
};

}  // namespace tavro::test
