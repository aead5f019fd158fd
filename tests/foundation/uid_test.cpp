#include "foundation/uid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t GENERATED_MIN = 3521614606208ULL;    // 62^7
constexpr std::uint64_t GENERATED_MAX = 218340105584895ULL;  // 62^8 - 1

TEST(Uid, NumberToText) {
    struct Case {
        std::uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "A"},
        {36, "a"},
        {61, "z"},
        {62, "10"},
        {3843, "zz"},
        {GENERATED_MIN, "10000000"},
        {GENERATED_MAX, "zzzzzzzz"},
        {UINT64_MAX, "LygHa16AHYF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::uid(c.value).text, c.text) << c.value;
        tavro::uid set;
        set.set_numeric_value(c.value);
        EXPECT_EQ(set.text, c.text) << c.value;
        EXPECT_EQ(set.value, c.value);
    }
    EXPECT_EQ(tavro::uid().text, "0");
    EXPECT_EQ(tavro::uid().value, 0u);
}

TEST(Uid, TextToNumberKeepsTheTextAsGiven) {
    struct Case {
        std::string given;
        std::string kept;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"", "0", 0},
        {"z", "z", 61},
        {"00z", "00z", 61},
        {"10000000", "10000000", GENERATED_MIN},
        {"LygHa16AHYF", "LygHa16AHYF", UINT64_MAX},
        // 62^11 - 1 does not fit in 64 bits: the sum wraps modulo 2^64.
        {"zzzzzzzzzzz", "zzzzzzzzzzz", 15143072536417990655ULL},
        // Only the last 11 characters are read.
        {"-0000000000z", "-0000000000z", 61},
        {"AB0000000000z", "AB0000000000z", 61},
    };
    for (const auto& c : cases) {
        tavro::uid parsed(5);
        parsed.set_string_value(c.given);
        EXPECT_EQ(parsed.text, c.kept) << c.given;
        EXPECT_EQ(parsed.value, c.value) << c.given;
    }
}

TEST(Uid, UnexpectedCharacterIsReportedWithTheWholeText) {
    tavro::uid parsed(7);
    try {
        parsed.set_string_value("ab-c");
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unexpected character in UID <ab-c>");
    }
    EXPECT_EQ(parsed.text, "ab-c");
    EXPECT_EQ(parsed.value, 38u);  // "c", read before the bad character
}

TEST(Uid, EqualityComparesValuesOnly) {
    tavro::uid padded;
    padded.set_string_value("00z");
    EXPECT_TRUE(padded == tavro::uid(61));
    EXPECT_FALSE(padded == tavro::uid(62));
}

TEST(Uid, GeneratedIdsHaveEightCharactersAndParseBack) {
    for (int i = 0; i < 2000; ++i) {
        const auto id = tavro::uid::generate();
        ASSERT_GE(id.value, GENERATED_MIN);
        ASSERT_LE(id.value, GENERATED_MAX);
        ASSERT_EQ(id.text.size(), 8u) << id.text;
        ASSERT_NE(id.text.front(), '0');
        tavro::uid parsed;
        parsed.set_string_value(id.text);
        ASSERT_EQ(parsed.value, id.value) << id.text;
    }
}

TEST(Uid, EachThreadSeedsItsOwnGenerator) {
    constexpr int draws = 16;
    std::vector<std::uint64_t> first(draws), second(draws);
    auto draw_into = [](std::vector<std::uint64_t>& values) {
        for (auto& value : values) value = tavro::uid::generate().value;
    };
    std::thread a(draw_into, std::ref(first));
    std::thread b(draw_into, std::ref(second));
    a.join();
    b.join();
    // Unseeded or identically seeded generators would repeat the same sequence.
    EXPECT_NE(first, second);
}

}  // namespace
