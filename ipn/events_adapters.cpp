/*
 * Builds the funding event's three text items from typed values and hands them to the string-list
 * payload, which joins them when payload() is called.
 */
#include "ipn/events_adapters.hpp"

#include <string>
#include <vector>

namespace tavro::ipn::adapters {

// The integer division drops any part of a millisecond, so 1'234'567'890 ns becomes 1234.
Broadcast_Funding::Broadcast_Funding(std::chrono::system_clock::time_point time,
                                     const currency::Currency<currency::PERCENT>& rate,
                                     const currency::Currency<currency::ASSET>& amount)
    : TopicEvent(std::vector<std::string>{
          std::to_string(
              std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch())
                  .count() /
              1'000'000),
          rate.as_string(false), amount.as_string(false)}) {}

}  // namespace tavro::ipn::adapters
