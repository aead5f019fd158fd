#include "foundation/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// Whether `text` has the shape of `pattern`, where "d" stands for a decimal digit and "h" for a
// lower-case hexadecimal digit.
bool has_shape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (pattern[i] == 'd' && !digit) return false;
        if (pattern[i] == 'h' && !digit && !(c >= 'a' && c <= 'f')) return false;
        if (pattern[i] != 'd' && pattern[i] != 'h' && c != pattern[i]) return false;
    }
    return true;
}

TEST(Version, BuildNumberFromCompilerDateAndTime) {
    struct Case {
        const char* date;
        const char* time;
        const char* expected;
    };
    const Case cases[] = {
        {"Mar  3 2026", "09:05:41", "26.03.03.0905"},
        {"Dec 25 2025", "23:59:07", "25.12.25.2359"},
        {"Jan 10 2030", "00:00:00", "30.01.10.0000"},
        {"Sep  9 2026", "12:34:56", "26.09.09.1234"},
        // An unknown month name is used as it stands.
        {"Mai 15 2026", "10:20:30", "26.Mai.15.1020"},
        {"Mar-03-2026", "09:05:41", "UNKNOWN"},
        {"Mar ", "09:05:41", "UNKNOWN"},
        {"Mar   3", "09:05:41", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::version::as_string(c.date, c.time), c.expected) << c.date;
    }
}

TEST(Version, ThisBuildHasANumberAndAShortRevision) {
    EXPECT_TRUE(has_shape(tavro::version::as_string(), "dd.dd.dd.dddd"))
        << tavro::version::as_string();
    const auto revision = tavro::version::commit();
    EXPECT_TRUE(revision.empty() || has_shape(revision, "hhhhhhhh")) << revision;
}

}  // namespace
