#include "adapters/venue_members.hpp"

#include <stdexcept>

#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

std::optional<std::string_view> string_member(simdjson::ondemand::object& object,
                                              std::string_view key) {
    std::string_view text;
    if (object.find_field_unordered(key).get_string().get(text)) return std::nullopt;
    return text;
}

std::optional<std::string> string_copy(simdjson::ondemand::object& object, std::string_view key) {
    const auto text = string_member(object, key);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<simdjson::ondemand::object> frame_members(VenueFrame& frame) {
    if (frame.error != simdjson::SUCCESS) {
        throw tavro::exception(
            std::string("The frame is not JSON: ") + simdjson::error_message(frame.error), "");
    }
    simdjson::ondemand::object members;
    if (frame.document.get_object().get(members)) return std::nullopt;
    return members;
}

double number_of(std::string_view field, std::string_view text, Sign sign) {
    const auto number = parse_decimal(text, sign);
    if (!number) {
        throw tavro::exception("Field <" + std::string(field) + "> holds no valid number: \"" +
                                   std::string(text) + "\"",
                               "");
    }
    return *number;
}

uid request_uid_of(const std::string& text) {
    uid request;
    try {
        request.set_string_value(text);
    } catch (const std::invalid_argument& e) {
        throw tavro::exception(e.what(), "");
    }
    return request;
}

void unreadable(std::string_view field, simdjson::error_code error) {
    throw tavro::exception(
        "Field <" + std::string(field) + "> is unreadable: " + simdjson::error_message(error), "");
}

}  // namespace tavro::adapters
