#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"

// Reading the venue's REST replies {"retCode":0,"retMsg":"OK","result":{...}}. Failures are
// tavro::exception with an empty context, which the reader that calls these names.
namespace tavro::adapters::bybit {

// A REST reply opened for reading, its envelope checked: a "retCode" other than the number 0
// fails with the venue's "retMsg" when that is a string, else with "Wrong server response
// format"; a text that is not JSON fails with a message saying so.
class Reply {
public:
    explicit Reply(std::string_view text);

    // Calls `visit` with each element of the array "result"."list" that is an object, in order;
    // a reply without such an array has none.
    void for_each_listed(const std::function<void(simdjson::ondemand::object&)>& visit);
    // The object "result"; nothing when the reply holds none.
    std::optional<simdjson::ondemand::object> result();

private:
    VenueFrame frame;
    simdjson::ondemand::object envelope;
};

// Bybit's refusal of a request for its API rate limit: "retCode" 10006 ("Too many visits!").
inline constexpr std::int64_t RATE_LIMIT_CODE = 10006;

// Whether `text` is a reply whose "retCode" is RATE_LIMIT_CODE; false for any other text.
bool refused_for_rate_limit(std::string_view text);

}  // namespace tavro::adapters::bybit
