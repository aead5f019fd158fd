#pragma once

#include <simdjson.h>

// Readers for the venue's numbers, which it writes inside JSON strings ("41006.8").
namespace tavro::adapters::okx {

// The number inside a JSON string; `when_empty` for the empty string. A value that is not a
// string, or a non-empty string that is not a whole JSON number, raises simdjson's error.
double number_in_string(simdjson::ondemand::value value, double when_empty);

// The number inside a JSON string, the empty string included among the errors.
double required_number_in_string(simdjson::ondemand::value value);

// A zero of either sign becomes +0; every other value stays.
inline double positive_zero(double value) { return value == 0.0 ? 0.0 : value; }

}  // namespace tavro::adapters::okx
