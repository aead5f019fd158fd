#pragma once

#include <filesystem>
#include <string>

namespace tavro::test {

// Makes a new, empty folder named `prefix` and six random characters inside `parent`, and
// returns its path. Throws std::runtime_error when the folder cannot be made.
std::filesystem::path make_temporary_folder(
    const std::string& prefix,
    const std::filesystem::path& parent = std::filesystem::temp_directory_path());

// A new temporary folder, made as `make_temporary_folder` makes it and removed with everything in
// it when this goes; so a fixture whose construction throws leaves no folder behind.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix, const std::filesystem::path& parent =
                                                            std::filesystem::temp_directory_path());
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path path;
};

}  // namespace tavro::test
