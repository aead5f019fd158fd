#include "foundation/version.hpp"

#include <array>
#include <string_view>
#include <utility>

#ifndef TAVRO_COMMIT
#define TAVRO_COMMIT ""
#endif

namespace tavro::version {

namespace {

const std::string UNKNOWN = "UNKNOWN";

std::string month_number(const std::string& month) {
    static const std::array<std::pair<const char*, const char*>, 12> months{{
        {"Jan", "01"},
        {"Feb", "02"},
        {"Mar", "03"},
        {"Apr", "04"},
        {"May", "05"},
        {"Jun", "06"},
        {"Jul", "07"},
        {"Aug", "08"},
        {"Sep", "09"},
        {"Oct", "10"},
        {"Nov", "11"},
        {"Dec", "12"},
    }};
    for (const auto& [name, number] : months) {
        if (month == name) return number;
    }
    return month;
}

}  // namespace

std::string as_string() { return as_string(__DATE__, __TIME__); }

std::string as_string(const std::string& build_date, const std::string& build_time) {
    // Views and appends only: inserting into a string of unknown length makes GCC's optimiser
    // warn of an overlapping copy it cannot rule out.
    const std::string_view date(build_date);
    const auto month_end = date.find(' ');
    if (month_end == std::string_view::npos) return UNKNOWN;
    const auto month = month_number(build_date.substr(0, month_end));

    auto rest = date.substr(month_end + 1);
    const auto day_start = rest.find_first_not_of(" \t\n\v\f\r");
    rest.remove_prefix(day_start == std::string_view::npos ? rest.size() : day_start);
    const auto day_end = rest.find(' ');
    if (rest.empty() || day_end == std::string_view::npos) return UNKNOWN;
    const auto day = rest.substr(0, day_end);
    rest.remove_prefix(day_end + 1);

    const std::string_view time(build_time);
    if (rest.size() < 2 || time.size() < 3) return UNKNOWN;
    std::string number;
    number.append(rest.substr(2, 2)).append(".").append(month).append(".");
    if (day.size() == 1) number += '0';
    number.append(day).append(".").append(time.substr(0, 2)).append(time.substr(3, 2));
    return number;
}

std::string commit() { return std::string(TAVRO_COMMIT).substr(0, 8); }

}  // namespace tavro::version
