#include "order_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavro::adapters::okx::order_testing {

std::string fixture(const std::string& name) {
    const auto path = std::filesystem::path(TAVRO_TEST_DATA_DIR) / "fixtures" / name;
    std::ifstream file(path);
    if (!file) throw std::runtime_error("No fixture " + path.string());
    std::string line;
    std::ostringstream text;
    bool first = true;
    while (std::getline(file, line)) {
        if (first && line.rfind("#", 0) == 0) {
            first = false;
            continue;
        }
        first = false;
        text << line << '\n';
    }
    return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("Fixture holds no " + from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        at = text.find(from, at + to.size());
    }
    return text;
}

}  // namespace tavro::adapters::okx::order_testing
