#include "adapters/reconnect_spacing.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tavro::adapters {
namespace {

using namespace std::chrono_literals;
using time_point = ReconnectSpacing::time_point;

const time_point START = time_point(std::chrono::seconds(1'700'000'000));

// Fails one attempt at `now` and checks that the next may begin exactly `pause` later; returns
// the time it began.
time_point fail_and_wait(ReconnectSpacing& spacing, time_point now,
                         std::chrono::nanoseconds pause) {
    spacing.ended(now);
    EXPECT_FALSE(spacing.try_begin(now + pause - 1ms)) << "pause " << pause.count();
    EXPECT_TRUE(spacing.try_begin(now + pause)) << "pause " << pause.count();
    return now + pause;
}

TEST(ReconnectSpacing, OnlyOneAttemptIsUnderWayAtATime) {
    ReconnectSpacing spacing(10s);
    ASSERT_TRUE(spacing.try_begin(START));
    EXPECT_FALSE(spacing.try_begin(START + 1h));
}

TEST(ReconnectSpacing, FailedAttemptsWaitOneSecondDoublingUpToTheLongest) {
    ReconnectSpacing spacing(10s);
    time_point now = START;
    ASSERT_TRUE(spacing.try_begin(now));
    for (auto pause : {1s, 2s, 4s, 8s, 10s, 10s}) now = fail_and_wait(spacing, now, pause);
}

TEST(ReconnectSpacing, SuccessMakesTheNextAttemptImmediateAndRestartsThePauses) {
    ReconnectSpacing spacing(10s);
    time_point now = START;
    ASSERT_TRUE(spacing.try_begin(now));
    for (auto pause : {1s, 2s, 4s}) now = fail_and_wait(spacing, now, pause);
    spacing.succeeded();
    now += 1h;
    spacing.ended(now);
    ASSERT_TRUE(spacing.try_begin(now));
    now = fail_and_wait(spacing, now, 1s);
    fail_and_wait(spacing, now, 2s);
}

TEST(ReconnectSpacing, SuccessCountsOnlyForTheAttemptThatHadIt) {
    ReconnectSpacing spacing(10s);
    ASSERT_TRUE(spacing.try_begin(START));
    spacing.succeeded();
    spacing.ended(START);
    ASSERT_TRUE(spacing.try_begin(START));
    fail_and_wait(spacing, START, 1s);
}

TEST(ReconnectSpacing, AHoldDelaysEvenTheAttemptAfterASuccess) {
    ReconnectSpacing spacing(10s);
    ASSERT_TRUE(spacing.try_begin(START));
    spacing.succeeded();
    spacing.hold_until(START + 10s);
    spacing.ended(START + 1s);
    EXPECT_FALSE(spacing.try_begin(START + 10s - 1ms));
    EXPECT_TRUE(spacing.try_begin(START + 10s));
}

}  // namespace
}  // namespace tavro::adapters
