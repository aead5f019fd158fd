#include "support/temporary_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tavro::test {

std::filesystem::path make_temporary_folder(const std::string& prefix,
                                            const std::filesystem::path& parent) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("Can't make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    }
    return pattern;
}

TemporaryFolder::TemporaryFolder(const std::string& prefix, const std::filesystem::path& parent)
    : path(make_temporary_folder(prefix, parent)) {}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace tavro::test
