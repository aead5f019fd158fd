// Replays the inputs kept for a fuzz target: `fuzz_replay <target> <folder>...` hands every
// regular file under the folders, in path order, once to the target. A target's failed check
// aborts the program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "replay_targets.hpp"

int main(int argc, char** argv) {
    const auto& targets = tavro::fuzz::replay_targets();
    const std::string_view name = argc > 1 ? argv[1] : "";
    const auto target = std::find_if(targets.begin(), targets.end(),
                                     [&](const auto& known) { return known.name == name; });
    if (target == targets.end()) {
        std::fprintf(stderr, "usage: fuzz_replay <target> <folder>...; the targets are:\n");
        for (const auto& known : targets) {
            std::fprintf(stderr, "  %.*s\n", static_cast<int>(known.name.size()),
                         known.name.data());
        }
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int index = 2; index < argc; ++index) {
        const std::filesystem::path folder(argv[index]);
        // A target that has kept no input yet has no folder.
        if (!std::filesystem::exists(folder)) continue;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[index], error.message().c_str());
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s\n", path.c_str());
        target->one_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}
