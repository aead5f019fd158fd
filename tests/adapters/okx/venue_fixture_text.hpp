#pragma once

#include <simdjson.h>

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

// A parsed JSON text whose values the on-demand readers can be given.
class OnDemandText {
public:
    explicit OnDemandText(const std::string& text)
        : padded(text), document(parser.iterate(padded)) {}

    simdjson::ondemand::value root() { return document.get_value().value(); }
    simdjson::ondemand::value member(const char* key) {
        return document.find_field_unordered(key).value();
    }

private:
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded;
    simdjson::ondemand::document document;
};

}  // namespace tavro::adapters::okx::testing
