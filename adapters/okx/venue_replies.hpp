#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Reading the venue's REST replies: {"code":"0","msg":"","data":[...]}.
namespace tavro::adapters::okx {

// A member read as text: a missing member or one that is not a JSON string throws the JSON
// library's type error.
std::string text_member(const nlohmann::json& element, const char* key);

// The elements of a reply's "data"; none unless the reply is an object holding "data".
const nlohmann::json& reply_data(const nlohmann::json& reply);

// Why a reply is not a complete answer: the venue's "<msg> (Error #<code>)", or a text saying
// that no answer came (the transport failure's "{}", a text that is not a reply); nothing when
// "code" is "0".
std::optional<std::string> reply_failure(const nlohmann::json& reply);

// The venue's refusal in the form the operator reads: "<msg> (Error #<code>)".
std::string refusal_text(const std::string& message, const std::string& code);

}  // namespace tavro::adapters::okx
