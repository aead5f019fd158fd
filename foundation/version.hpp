#pragma once

#include <string>

namespace tavro::version {

// The build number "YY.MM.DD.HHMM" of this program, or "UNKNOWN".
std::string as_string();

// The build number from a date text as "Mar  3 2026" and a time text as "09:05:41".
std::string as_string(const std::string& build_date, const std::string& build_time);

// The short source revision (8 hexadecimal digits); empty when the build had none.
std::string commit();

}  // namespace tavro::version
