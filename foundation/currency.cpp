#include "foundation/currency.hpp"

#include <array>
#include <charconv>
#include <system_error>

#include "foundation/exception.hpp"

namespace tavro::currency {

void throw_too_many_decimals(std::uint8_t decimals) {
    throw tavro::exception("An amount cannot carry " + std::to_string(decimals) + " decimals",
                           "tavro::currency::scale_of()");
}

std::string fixed_text(double value, std::uint8_t decimals) {
    // The longest finite double has 309 integer digits; a sign, a point and the decimals follow.
    std::array<char, 320 + max_decimals> buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc{}) {
        throw tavro::exception("Amount does not fit its text buffer",
                               "tavro::currency::fixed_text()");
    }
    return std::string(buffer.data(), end);
}

}  // namespace tavro::currency
