/*
 * Checks the clock offset calculation on a table of local times in nanoseconds and venue times in
 * milliseconds, covering both signs, fractions and extreme distances.
 */
#include "adapters/okx/reference_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace tavro::adapters::okx {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using time_point = std::chrono::system_clock::time_point;

TEST(ClockOffset, IsTheWholeMillisecondsTheLocalClockIsAheadTruncatedTowardZero) {
    // The last whole millisecond that signed 64-bit nanoseconds can hold.
    constexpr std::int64_t LATEST_MS = 9'223'372'036'854;
    struct Case {
        std::int64_t local_ns;
        std::int64_t venue_ms;
        std::int64_t ahead;
    };
    // The fraction is dropped after the subtraction: 1.5 ms minus 3 ms is -1.5, giving -1. Cutting
    // the local time to 1 ms first would give -2, and so would rounding down.
    const Case cases[] = {
        {1'700'000'001'500'000'000, 1'700'000'000'000, 1500},
        {1'700'000'000'000'000'000, 1'700'000'001'500, -1500},
        // A part of a millisecond never counts, whichever clock is ahead.
        {1'500'000, 1, 0},
        {1'500'000, 3, -1},
        {3'500'000, 1, 2},
        {-1'500'000, -3, 1},
        {-1'500'000, 1, -2},
        // Far times, whose difference no nanosecond count holds.
        {1'700'000'000'000'000'000, -LATEST_MS, 1'700'000'000'000 + LATEST_MS},
        {-9'223'372'036'854'775'807, LATEST_MS, -9'223'372'036'854 - LATEST_MS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(milliseconds_ahead(time_point(nanoseconds(c.local_ns)),
                                     time_point(milliseconds(c.venue_ms))),
                  c.ahead)
            << c.local_ns << " " << c.venue_ms;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx
