#pragma once

#include <chrono>
#include <string>

namespace tavro {

// The UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ" (ISO 8601, 24 characters for the years 1000 to
// 9999): "%FT%T", a point, three digits of milliseconds and "Z". What is finer than a millisecond
// is dropped.
std::string iso_utc_milliseconds(std::chrono::system_clock::time_point time);

}  // namespace tavro
