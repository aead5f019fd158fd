#pragma once

#include <simdjson.h>

#include <string>

namespace tavro::adapters::okx {

// One venue text parsed on demand: the padded copy the parser reads, the parser and the
// document over them. The dispatcher opens "data" as an array for the channel handlers; the
// opening fails silently when it is not one, and the failure surfaces where a handler reads it.
struct Frame {
    explicit Frame(const std::string& text) : copy(text) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    simdjson::padded_string copy;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    simdjson::simdjson_result<simdjson::ondemand::array> data;
};

// A value reached inside a Frame, or the error met while reaching it.
struct Value {
    simdjson::simdjson_result<simdjson::ondemand::value> result;
};

}  // namespace tavro::adapters::okx
