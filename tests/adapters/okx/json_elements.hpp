#pragma once

#include <simdjson.h>

#include <string>

namespace tavro::adapters::okx::testing {

// A JSON text parsed on demand, kept alive for the reads of one test.
class JsonText {
public:
    explicit JsonText(const std::string& text) : padded(text), document(parser.iterate(padded)) {}

    // The value under "data" of the top-level object.
    simdjson::ondemand::value data() { return document["data"].value(); }
    // The first element of the "data" array.
    simdjson::ondemand::value first() {
        array = data().get_array().value();
        return *array.begin().value();
    }

private:
    simdjson::padded_string padded;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::ondemand::array array;
};

// The code of the simdjson_error that `action` throws, or SUCCESS when it throws none.
template <typename Action>
simdjson::error_code simdjson_code(Action action) {
    try {
        action();
    } catch (const simdjson::simdjson_error& error) {
        return error.error();
    }
    return simdjson::SUCCESS;
}

}  // namespace tavro::adapters::okx::testing
