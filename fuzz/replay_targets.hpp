#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro::fuzz {

// One fuzz target as the replay program runs it: its name and its entry point.
struct ReplayTarget {
    std::string_view name;
    int (*one_input)(const std::uint8_t* data, std::size_t size);
};

// Every target built into the replay program, in the order they are declared.
const std::vector<ReplayTarget>& replay_targets();

}  // namespace tavro::fuzz
