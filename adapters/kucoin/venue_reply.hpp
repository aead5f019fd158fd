#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

// Reading the venue's REST replies {"code":"200000","data":...}. Failures are tavro::exception
// with an empty context, which the reader that calls these names.
namespace tavro::adapters::kucoin {

// The code of a reply the venue made.
inline constexpr std::string_view SUCCESS_CODE = "200000";
// What a request that brought no response reads as: the HTTP client answers "{}" for it.
inline constexpr char TRANSPORT_FAILURE[] = "transport failure";
inline constexpr char WRONG_FORMAT[] = "Wrong server response format";

// The venue answered with a code other than "200000": its "msg", or the reader's own text when
// the reply has no "msg" string.
class RefusedReply : public tavro::exception {
public:
    RefusedReply(std::string code, const std::string& message);
    // The code as the venue wrote it: the text of a string, the JSON of anything else.
    std::string code;
};

// The "code" of a reply or frame: success only for the string "200000"; the text of a string
// or the JSON of any other value. Nothing when the object has no "code".
struct ReplyCode {
    bool success;
    std::string text;
};
std::optional<ReplyCode> read_code(simdjson::ondemand::object& members);

// A REST reply opened for reading, its envelope checked: a text that is not JSON, or one that is
// not an object holding "code", fails ("transport failure" for "{}"); a "code" that is not the
// string "200000" raises RefusedReply with `refusal` unless the reply has a "msg" string.
class Reply {
public:
    Reply(std::string_view text, const std::string& refusal);

    // "data" as an object, or as an array; nothing when it is absent or of another type.
    std::optional<simdjson::ondemand::object> data_object();
    std::optional<simdjson::ondemand::array> data_array();

private:
    VenueFrame frame;
    simdjson::ondemand::object envelope;
};

// The array `key` of `object`; nothing when it is absent or of another type.
std::optional<simdjson::ondemand::array> array_member(simdjson::ondemand::object& object,
                                                      std::string_view key);

// The number inside the string `key` of `object`, of the sign asked; nothing when the member is
// absent or no string. A string the venue numbers refuse (a number of another sign included)
// fails, naming the field.
std::optional<double> optional_number(simdjson::ondemand::object& object, std::string_view key,
                                      Sign sign = Sign::any);

// The same, the member required: absent or no string fails, naming the field.
double required_number(simdjson::ondemand::object& object, std::string_view key,
                       Sign sign = Sign::any);

// The string `key` of `object`, required: absent or no string fails, naming the field.
std::string_view required_string(simdjson::ondemand::object& object, std::string_view key);

// Calls `visit` with each element of `array`; an element that is no object fails.
template <typename Visit>
void for_each_object(simdjson::ondemand::array& array, std::string_view what, Visit&& visit) {
    for (auto element : array) {
        simdjson::ondemand::object object;
        if (const auto error = element.get_object().get(object)) unreadable(what, error);
        visit(object);
    }
}

}  // namespace tavro::adapters::kucoin
