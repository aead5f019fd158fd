#include "adapters/reconnect_spacing.hpp"

#include <algorithm>

namespace tavro::adapters {

ReconnectSpacing::ReconnectSpacing(std::chrono::nanoseconds longest_pause)
    : longest(longest_pause) {}

bool ReconnectSpacing::try_begin(time_point now) {
    std::lock_guard lock(mutex);
    if (under_way || now < next_attempt || now < held_until) return false;
    under_way = true;
    attempt_succeeded = false;
    return true;
}

void ReconnectSpacing::succeeded() {
    std::lock_guard lock(mutex);
    attempt_succeeded = true;
    pause = FIRST_PAUSE;
}

void ReconnectSpacing::ended(time_point now) {
    std::lock_guard lock(mutex);
    under_way = false;
    if (attempt_succeeded) {
        next_attempt = now;
        return;
    }
    next_attempt = now + pause;
    pause = std::min(pause * 2, longest);
}

void ReconnectSpacing::hold_until(time_point until) {
    std::lock_guard lock(mutex);
    held_until = std::max(held_until, until);
}

}  // namespace tavro::adapters
