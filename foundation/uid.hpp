#pragma once

#include <cstdint>
#include <string>

namespace tavro {

// A 64-bit identifier with its base-62 text over "0-9A-Za-z", most significant digit first.
class uid {
public:
    uid() = default;
    uid(const std::uint64_t& number);

    void set_numeric_value(const std::uint64_t& number);
    // Reads at most the last 11 characters; the text is kept exactly as passed ("0" when empty).
    // Throws std::invalid_argument on a character outside the alphabet.
    void set_string_value(const std::string& s);

    // A random id in [62^7, 62^8 - 1], so its text always has 8 characters.
    static uid generate();

    // Only the values are compared.
    bool operator==(const uid& other) const { return value == other.value; }

    std::uint64_t value = 0;
    std::string text = "0";
};

}  // namespace tavro
