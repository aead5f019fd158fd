#include "adapters/okx/venue_numbers.hpp"

#include <string_view>

namespace tavro::adapters::okx {

namespace {

// The raw token of a string value starts with its opening quote and may carry trailing blanks.
bool is_empty_string(std::string_view token) {
    return token.size() >= 2 && token[0] == '"' && token[1] == '"';
}

}  // namespace

double number_in_string(simdjson::ondemand::value value, double when_empty) {
    if (is_empty_string(value.raw_json_token())) return when_empty;
    return positive_zero(value.get_double_in_string().value());
}

double required_number_in_string(simdjson::ondemand::value value) {
    return positive_zero(value.get_double_in_string().value());
}

}  // namespace tavro::adapters::okx
