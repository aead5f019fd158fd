#include "foundation/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace tavro {

std::string iso_utc_milliseconds(std::chrono::system_clock::time_point time) {
    // Rounded down, so that a time before the epoch keeps its second and a positive fraction.
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char date[64];
    const std::size_t length = std::strftime(date, sizeof date, "%FT%T", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ",
                  static_cast<int>((milliseconds - seconds).count()));
    return std::string(date, length) + fraction;
}

}  // namespace tavro
