#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_frame.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/uid.hpp"

// Reading the members of a venue's JSON objects. Failures are tavro::exception with an empty
// context, which the reader that calls these names.
namespace tavro::adapters {

// The member `key` of `object` when it is a JSON string; nothing when it is absent or of another
// type.
std::optional<std::string_view> string_member(simdjson::ondemand::object& object,
                                              std::string_view key);

// A copy of the member `key` of `object` when it is a JSON string; nothing otherwise.
std::optional<std::string> string_copy(simdjson::ondemand::object& object, std::string_view key);

// The members of a channel frame: nothing when the frame is a JSON value but no object; a text
// that is not one JSON value fails with a message saying so.
std::optional<simdjson::ondemand::object> frame_members(VenueFrame& frame);

// The number in the string `text` of the member `field`, of the sign asked; a text the venue
// numbers refuse fails with a message naming the field and the text.
double number_of(std::string_view field, std::string_view text, Sign sign = Sign::any);

// The uid whose text a venue echoes (a request's id); a character outside the uid's alphabet fails
// with the uid's words.
uid request_uid_of(const std::string& text);

// Fails with a message naming the field that could not be read and the parser's error.
[[noreturn]] void unreadable(std::string_view field, simdjson::error_code error);

}  // namespace tavro::adapters
