#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tavro::adapters::okx::testing {

// A venue message kept under this folder's fixtures/, without its "# source:" line.
inline std::string venue_fixture(const std::string& name) {
    const auto path = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "fixtures" / name;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("No fixture " + path.string());
    std::ostringstream text;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("#")) text << line;
    }
    return text.str();
}

}  // namespace tavro::adapters::okx::testing
