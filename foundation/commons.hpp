#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/currency.hpp"
#include "foundation/paths.hpp"

namespace tavro::commons {

// The configuration root, with its trailing slash.
inline const std::string& PATH = tavro::paths::configuration_root();

// Runs `command` through the shell and returns its standard output.
std::string exec(const std::string& command);

// `length` characters drawn from "0-9a-zA-Z".
std::string random_string(std::size_t length);

// ASCII letters a-z become A-Z; every other byte stays.
std::string uppercase(const std::string& text);

// Base64 with the standard alphabet and "=" padding, no line breaks.
std::string base64_encode(const std::string& data);

// Fixed notation with `decimals` digits; infinities give "Infinity"; with `strip` trailing zeros
// and a trailing point are removed.
std::string fixed_with_precision(double value, int decimals, bool strip);

// A negative precision means the amount's own decimals.
template <typename Tag>
std::string to_string_with_precision(const currency::Currency<Tag>& amount, const int& precision,
                                     const bool& strip) {
    return fixed_with_precision(amount.value, precision < 0 ? amount.decimals : precision, strip);
}

}  // namespace tavro::commons
