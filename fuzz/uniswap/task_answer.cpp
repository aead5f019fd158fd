// The answer of a swap, mint or remove script: only the documented errors escape, and the
// outcome agrees with the answer's "error": a failure always says why, a text is given as it
// stands, any other value as JSON text that reads back as that value.
#include "adapters/uniswap/task_answer.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz_check.hpp"

namespace {

using nlohmann::json;
using tavro::fuzz::require;

void check(const std::string& output, const std::optional<std::string>& failure) {
    // The reader took the answer, so it is an object or null, nested no deeper than its limit.
    const json answer = json::parse(output);
    const auto found = answer.is_object() ? answer.find("error") : answer.end();
    if (!failure) {
        if (found == answer.end()) return;
        const json& error = *found;
        require(error.is_null() || error == false || (error.is_number() && error == 0) ||
                    error == "" || ((error.is_array() || error.is_object()) && error.empty()),
                "a task whose answer holds an error succeeded");
        return;
    }
    require(!failure->empty(), "a task failed without saying why");
    require(found != answer.end(), "a task whose answer holds no error failed");
    if (found->is_string()) {
        require(*failure == found->get<std::string>(), "the failure is not the error's text");
    } else {
        require(json::parse(*failure, nullptr, false) == *found,
                "the failure does not read back as the error");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(tavro::fuzz::text_of(data, size));
    tavro::fuzz::only_throws<json::exception, std::invalid_argument>(
        [&] { check(output, tavro::adapters::uniswap::task_failure(output)); });
    return 0;
}
