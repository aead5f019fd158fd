#include "order_fixtures.hpp"

#include <stdexcept>

namespace tavro::adapters::okx::order_testing {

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
