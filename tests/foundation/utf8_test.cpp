#include "foundation/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

struct Utf8Case {
    std::string name;
    std::string bytes;
    bool valid;
};

void PrintTo(const Utf8Case& each, std::ostream* out) { *out << each.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, TellsWellFormedTextFromTheRest) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Test,
                         ::testing::Values(Utf8Case{"Empty", "", true},
                                           Utf8Case{"Ascii",
                                                    "@29653\x1C"
                                                    "core-1",
                                                    true},
                                           Utf8Case{"TwoBytes", "caf\xC3\xA9", true},
                                           Utf8Case{"ThreeBytes", "\xE2\x82\xAC", true},
                                           Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", true},
                                           Utf8Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", true},
                                           Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", true},
                                           Utf8Case{"NulInside", std::string("a\0b", 3), true},
                                           Utf8Case{"StrayContinuation", "a\x80", false},
                                           Utf8Case{"LoneFF", "\xFF", false},
                                           Utf8Case{"OverlongSlash", "\xC0\xAF", false},
                                           Utf8Case{"OverlongC1", "\xC1\xBF", false},
                                           Utf8Case{"OverlongThree", "\xE0\x80\xAF", false},
                                           Utf8Case{"OverlongFour", "\xF0\x80\x80\xAF", false},
                                           Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                                           Utf8Case{"AboveHighest", "\xF4\x90\x80\x80", false},
                                           Utf8Case{"LeadF5", "\xF5\x80\x80\x80", false},
                                           Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", false},
                                           Utf8Case{"AsciiInsideSequence",
                                                    "\xE2"
                                                    "a\xAC",
                                                    false},
                                           Utf8Case{"BadThirdOfFour", "\xF0\x9F\x28\x80", false}),
                         [](const ::testing::TestParamInfo<Utf8Case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace tavro
