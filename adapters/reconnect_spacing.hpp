#pragma once

#include <chrono>
#include <mutex>

namespace tavro::adapters {

// Spaces the opening of one venue connection: after an attempt that never succeeded (the
// connection failed, or the venue refused the login) the next waits a pause that starts at one
// second and doubles up to `longest`; a success starts the pauses over. Only one attempt is under
// way at a time. Callable from any thread.
class ReconnectSpacing {
public:
    using time_point = std::chrono::system_clock::time_point;

    static constexpr std::chrono::nanoseconds FIRST_PAUSE = std::chrono::seconds(1);

    explicit ReconnectSpacing(std::chrono::nanoseconds longest);

    // True, counting an attempt as under way, when none is and the pause has passed.
    bool try_begin(time_point now);
    // The connection is open (or logged in): the next failure waits the first pause again.
    void succeeded();
    // The attempt is over; unless it succeeded the next waits the pause, which then doubles.
    void ended(time_point now);
    // No attempt begins before `until`, whatever the pauses allow.
    void hold_until(time_point until);

private:
    std::mutex mutex;
    const std::chrono::nanoseconds longest;
    std::chrono::nanoseconds pause = FIRST_PAUSE;
    time_point next_attempt{};
    time_point held_until{};
    bool under_way = false;
    bool attempt_succeeded = false;
};

}  // namespace tavro::adapters
