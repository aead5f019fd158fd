#pragma once

#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_numbers.hpp"

// Reading the venue's texts: its REST replies {"success":…,"code":…,"data":…} (a refusal carries
// "message" in place of "data") and its channel frames. A text is parsed whole and checked before
// anything reads it. Failures are tavro::exception with an empty context, which the reader that
// calls these names.
namespace tavro::adapters::mexc {

using simdjson::dom::element;
using simdjson::dom::object;

// `text` parsed by `parser`, valid until its next parse; a text that is not one JSON value fails
// with a message saying so.
element parse_json(simdjson::dom::parser& parser, std::string_view text);

// The member `key` of `from` when present (null included); nothing when absent.
std::optional<element> member(object from, std::string_view key);

// Required members: a missing member, or one of another type, fails with a message naming it.
// Numbers are integers or decimals as JSON writes them; a number of another sign than `sign`
// fails likewise.
double number_member(object from, std::string_view key, Sign sign = Sign::any);
std::uint64_t unsigned_member(object from, std::string_view key);
std::string_view string_member(object from, std::string_view key);
object object_member(object from, std::string_view key);

// The member `key` when it is a number, a string, an unsigned integer; nothing otherwise.
std::optional<double> number_if_present(object from, std::string_view key);
std::optional<std::string_view> string_if_present(object from, std::string_view key);
std::optional<std::uint64_t> unsigned_if_present(object from, std::string_view key);

// Venue milliseconds since the epoch as a time point of the system clock; a time the clock
// cannot hold fails with a message naming `field`.
std::chrono::system_clock::time_point time_of(std::string_view field, std::uint64_t milliseconds);

// The "code" of a reply: nothing when the reply is no object or has no "code"; a "code" that is
// no integer fails.
std::optional<std::int64_t> reply_code(element reply);

// The reply's "message" (or `key`) text when it holds one, else the reply as it stands.
std::string reply_message(element reply, std::string_view key = "message");

// Fails naming `field` as a value that is no list.
[[noreturn]] void not_a_list(std::string_view field);

// Calls `visit` with each item of a venue list: the elements of an array, the member values of
// an object; a missing or null list has none, any other value fails naming `field`.
template <typename Visit>
void for_each_item(std::optional<element> list, std::string_view field, Visit&& visit) {
    if (!list || list->is_null()) return;
    simdjson::dom::array items;
    object members;
    if (!list->get_array().get(items)) {
        for (element item : items) visit(item);
    } else if (!list->get_object().get(members)) {
        for (const auto& entry : members) visit(entry.value);
    } else {
        not_a_list(field);
    }
}

// Whether a list holds no item: missing, null, an empty array or an empty object.
bool is_empty_list(std::optional<element> list);

}  // namespace tavro::adapters::mexc
