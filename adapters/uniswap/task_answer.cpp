#include "adapters/uniswap/task_answer.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavro::adapters::uniswap {

namespace {

using json = nlohmann::json;

bool reports_nothing(const json& error) {
    if (error.is_null()) return true;
    if (error.is_boolean()) return !error.get<bool>();
    if (error.is_number()) return error.get<double>() == 0;
    if (error.is_string()) return error.get_ref<const std::string&>().empty();
    if (error.is_array() || error.is_object()) return error.empty();
    return false;
}

}  // namespace

std::optional<std::string> task_failure(const std::string& output) {
    // Writing an "error" back as text recurses once per level: a deeper one is refused whole.
    json answer = json::parse(output, [](int depth, json::parse_event_t, json&) {
        if (depth > MAX_ANSWER_DEPTH) {
            throw std::invalid_argument("The answer nests deeper than " +
                                        std::to_string(MAX_ANSWER_DEPTH) + " levels");
        }
        return true;
    });
    // Indexing by a key turns a null answer into an empty object and refuses every other value
    // that is not an object with the JSON library's error.
    const json& error = answer["error"];
    if (reports_nothing(error)) return std::nullopt;
    if (error.is_string()) return error.get<std::string>();
    return error.dump();
}

}  // namespace tavro::adapters::uniswap
