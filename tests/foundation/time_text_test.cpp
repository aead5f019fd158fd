#include "foundation/time_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavro {
namespace {

using namespace std::chrono_literals;

struct TimestampCase {
    std::string name;
    std::chrono::milliseconds since_epoch;
    std::string expected;
};

class IsoUtcMillisecondsTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(IsoUtcMillisecondsTest, IsIsoUtcWithThreeDigitMilliseconds) {
    const TimestampCase& c = GetParam();
    const std::string text =
        iso_utc_milliseconds(std::chrono::system_clock::time_point(c.since_epoch));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.size(), 24u);
}

// 2024-01-02T03:04:05Z is 1704164645 s after the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoUtcMillisecondsTest,
    ::testing::Values(TimestampCase{"SevenMilliseconds", 1704164645007ms,
                                    "2024-01-02T03:04:05.007Z"},
                      TimestampCase{"HundredTwenty", 1704164645120ms, "2024-01-02T03:04:05.120Z"},
                      TimestampCase{"WholeSecond", 1704164645000ms, "2024-01-02T03:04:05.000Z"},
                      TimestampCase{"LastMillisecond", 1704164645999ms, "2024-01-02T03:04:05.999Z"},
                      TimestampCase{"LeapDay", 1709164800001ms, "2024-02-29T00:00:00.001Z"},
                      TimestampCase{"BeforeTheEpoch", -1ms, "1969-12-31T23:59:59.999Z"}),
    [](const auto& info) { return info.param.name; });

TEST(IsoUtcMillisecondsTest, SubMillisecondPartIsDropped) {
    const auto time = std::chrono::system_clock::time_point(1704164645007ms + 999us);
    EXPECT_EQ(iso_utc_milliseconds(time), "2024-01-02T03:04:05.007Z");
}

}  // namespace
}  // namespace tavro
