#include "adapters/mexc/venue_reply.hpp"

#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

[[noreturn]] void unreadable(std::string_view key, std::string_view what) {
    throw tavro::exception(
        "Member \"" + std::string(key) + "\" is missing or not " + std::string(what), "");
}

}  // namespace

element parse_json(simdjson::dom::parser& parser, std::string_view text) {
    element root;
    if (const auto error = parser.parse(text.data(), text.size()).get(root)) {
        throw tavro::exception(
            std::string("The text is not JSON: ") + simdjson::error_message(error), "");
    }
    return root;
}

std::optional<element> member(object from, std::string_view key) {
    element value;
    if (from.at_key(key).get(value)) return std::nullopt;
    return value;
}

double number_member(object from, std::string_view key, Sign sign) {
    const auto value = number_if_present(from, key);
    if (!value) unreadable(key, "a number");
    const auto number = number_of_sign(*value, sign);
    if (!number) {
        throw tavro::exception("Member \"" + std::string(key) + "\" holds a number out of range: " +
                                   simdjson::minify(from.at_key(key).value_unsafe()),
                               "");
    }
    return *number;
}

std::uint64_t unsigned_member(object from, std::string_view key) {
    const auto value = unsigned_if_present(from, key);
    if (!value) unreadable(key, "an unsigned integer");
    return *value;
}

std::string_view string_member(object from, std::string_view key) {
    const auto value = string_if_present(from, key);
    if (!value) unreadable(key, "a string");
    return *value;
}

object object_member(object from, std::string_view key) {
    object value;
    if (from.at_key(key).get_object().get(value)) unreadable(key, "an object");
    return value;
}

std::optional<double> number_if_present(object from, std::string_view key) {
    const auto value = member(from, key);
    if (!value || !value->is_number()) return std::nullopt;
    double number = 0;
    if (value->get_double().get(number)) return std::nullopt;
    return number_of_sign(number, Sign::any);
}

std::optional<std::string_view> string_if_present(object from, std::string_view key) {
    std::string_view text;
    if (from.at_key(key).get_string().get(text)) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> unsigned_if_present(object from, std::string_view key) {
    std::uint64_t number = 0;
    if (from.at_key(key).get_uint64().get(number)) return std::nullopt;
    return number;
}

std::chrono::system_clock::time_point time_of(std::string_view field, std::uint64_t milliseconds) {
    constexpr std::uint64_t INT64_LIMIT = 9'223'372'036'854'775'807ULL;
    std::optional<std::chrono::system_clock::time_point> time;
    if (milliseconds <= INT64_LIMIT) {
        time = time_of_milliseconds(static_cast<std::int64_t>(milliseconds));
    }
    if (!time) {
        throw tavro::exception(
            "Time \"" + std::string(field) + "\" is out of range: " + std::to_string(milliseconds),
            "");
    }
    return *time;
}

std::optional<std::int64_t> reply_code(element reply) {
    object envelope;
    if (reply.get_object().get(envelope)) return std::nullopt;
    const auto code = member(envelope, "code");
    if (!code) return std::nullopt;
    std::int64_t number = 0;
    if (code->get_int64().get(number)) unreadable("code", "an integer");
    return number;
}

std::string reply_message(element reply, std::string_view key) {
    object envelope;
    if (!reply.get_object().get(envelope)) {
        if (const auto text = string_if_present(envelope, key)) return std::string(*text);
    }
    return simdjson::minify(reply);
}

void not_a_list(std::string_view field) { unreadable(field, "a list"); }

bool is_empty_list(std::optional<element> list) {
    if (!list || list->is_null()) return true;
    if (list->is_array()) return list->get_array().value_unsafe().size() == 0;
    if (list->is_object()) return list->get_object().value_unsafe().size() == 0;
    return false;
}

}  // namespace tavro::adapters::mexc
