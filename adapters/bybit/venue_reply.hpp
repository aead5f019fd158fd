#pragma once

#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_frame.hpp"

// Reading the venue's texts: its REST replies {"retCode":0,"retMsg":"OK","result":{...}} and
// the members of its objects. Failures are tavro::exception with an empty context, which the
// reader that calls these names.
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

// The member `key` of `object` when it is a JSON string; nothing when it is absent or of another
// type.
std::optional<std::string_view> string_member(simdjson::ondemand::object& object,
                                              std::string_view key);

// A copy of the member `key` of `object` when it is a JSON string; nothing otherwise.
std::optional<std::string> string_copy(simdjson::ondemand::object& object, std::string_view key);

// The members of a channel frame: nothing when the frame is a JSON value but no object; a text
// that is not one JSON value fails with a message saying so.
std::optional<simdjson::ondemand::object> frame_members(VenueFrame& frame);

// The number in the string `text` of the member `field`; a text the venue numbers refuse fails
// with a message naming the field and the text.
double number_of(std::string_view field, std::string_view text);

// Fails with a message naming the field that could not be read and the parser's error.
[[noreturn]] void unreadable(std::string_view field, simdjson::error_code error);

}  // namespace tavro::adapters::bybit
