#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// Makes a new, empty folder named `prefix` and six random characters inside `parent`, and
// returns its path. Throws std::runtime_error when the folder cannot be made.
std::filesystem::path make_temporary_folder(
    const std::string& prefix,
    const std::filesystem::path& parent = std::filesystem::temp_directory_path());

}  // namespace tavro::test
