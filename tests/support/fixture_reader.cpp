#include "support/fixture_reader.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavro::test {

std::string read_fixture(const std::string& venue, const std::string& name) {
    const std::string path =
        std::string(TAVRO_TESTS_ROOT) + "/adapters/" + venue + "/fixtures/" + name;
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("no fixture " + path);
    std::string text(std::istreambuf_iterator<char>(file), {});
    std::size_t start = 0;
    while (start < text.size() && text[start] == '#') {
        const auto end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    std::size_t stop = text.size();
    if (stop > start && text[stop - 1] == '\n') --stop;
    return text.substr(start, stop - start);
}

}  // namespace tavro::test
