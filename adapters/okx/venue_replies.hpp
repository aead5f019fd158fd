#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "adapters/venue_numbers.hpp"

// Reading the venue's REST replies: {"code":"0","msg":"","data":[...]}.
namespace tavro::adapters::okx {

// A member read as text: a missing member or one that is not a JSON string throws the JSON
// library's type error.
std::string text_member(const nlohmann::json& element, const char* key);

// A number of a reply that the venue could not have meant: the member and its text.
struct RefusedNumber : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A member holding a number in a string, read as venue_numbers.hpp says, of the sign asked; a
// text it refuses throws RefusedNumber naming the member and the text.
double number_member(const nlohmann::json& element, const char* key, Sign sign = Sign::any);
// A member holding a rate as a number in a string, given in percent (the number x 100), which
// must be finite too; errors as number_member.
double percent_member(const nlohmann::json& element, const char* key);
// A member holding an integer in a string; errors as number_member.
std::int64_t integer_member(const nlohmann::json& element, const char* key);
// A member holding milliseconds since the epoch as an integer in a string, a time the clock can
// hold; errors as number_member.
std::chrono::system_clock::time_point time_member(const nlohmann::json& element, const char* key);

// The elements of a reply's "data"; none unless the reply is an object holding "data".
const nlohmann::json& reply_data(const nlohmann::json& reply);

// Why a reply is not a complete answer: the venue's "<msg> (Error #<code>)", or a text saying
// that no answer came (the transport failure's "{}", a text that is not a reply); nothing when
// "code" is "0".
std::optional<std::string> reply_failure(const nlohmann::json& reply);

// The venue's refusal in the form the operator reads: "<msg> (Error #<code>)".
std::string refusal_text(const std::string& message, const std::string& code);

}  // namespace tavro::adapters::okx
