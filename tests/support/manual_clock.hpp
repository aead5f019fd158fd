#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavro::test {

// A clock the test moves by hand; the code under test reads it through its `time_source`.
class ManualClock {
public:
    using time_point = std::chrono::system_clock::time_point;

    // 14 November 2023 unless told, well away from the epoch that marks unset times.
    explicit ManualClock(time_point start = time_point(std::chrono::seconds(1'700'000'000)))
        : nanoseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch())
                          .count()) {}

    time_point now() const {
        return time_point(std::chrono::duration_cast<time_point::duration>(
            std::chrono::nanoseconds(nanoseconds.load())));
    }
    void advance(std::chrono::nanoseconds step) { nanoseconds += step.count(); }

private:
    std::atomic<std::int64_t> nanoseconds;
};

}  // namespace tavro::test
