#pragma once

#include <optional>
#include <string>

// Reading the answer of a swap, mint or remove script.
namespace tavro::adapters::uniswap {

// Why the task failed, from the script's whole standard output: nothing when it succeeded.
// The output must be exactly one JSON value, an object or null. Its "error" fails the task
// unless it is absent, null, false, 0, "", [] or {}: a text gives that text, any other value its
// compact JSON text. Throws the JSON library's errors for output that is not one JSON value and
// for an answer that is neither an object nor null, and std::invalid_argument for one that nests
// deeper than MAX_ANSWER_DEPTH.
std::optional<std::string> task_failure(const std::string& output);

inline constexpr int MAX_ANSWER_DEPTH = 512;

}  // namespace tavro::adapters::uniswap
