#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavro::test {

// The text of the member `name` of a JSON object; empty when it is missing or not a string.
std::string text_member(const nlohmann::ordered_json& object, const char* name);

// Milliseconds written as 1 to 18 decimal digits; nothing for any other text.
std::optional<std::int64_t> milliseconds_of(const std::string& text);

// The value of `key` in a URL query text (as sent, not decoded), or empty.
std::string query_parameter(const std::string& query, const std::string& key);

// A positive, finite decimal number written whole as a venue writes one; nothing otherwise.
std::optional<double> positive_number(const std::string& text);

// The decimal number at the start of `text`, or 0 when there is none.
double number_or_zero(const std::string& text);

// `value` as a venue writes decimals: fixed point, without trailing zeros, never an exponent.
std::string decimal_text(double value);

}  // namespace tavro::test
