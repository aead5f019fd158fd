#include "support/temporary_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

}  // namespace tavro::test
