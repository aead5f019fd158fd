#include "adapters/okx/venue_replies.hpp"

#include <cmath>

namespace tavro::adapters::okx {

std::string text_member(const nlohmann::json& element, const char* key) {
    if (element.is_object()) {
        const auto found = element.find(key);
        if (found != element.end()) return found->get<std::string>();
    }
    return nlohmann::json().get<std::string>();
}

namespace {

[[noreturn]] void refuse(const char* key, const std::string& text) {
    throw RefusedNumber("Field <" + std::string(key) + "> holds no valid number: \"" + text + "\"");
}

}  // namespace

double number_member(const nlohmann::json& element, const char* key, Sign sign) {
    const std::string text = text_member(element, key);
    const auto number = parse_decimal(text, sign);
    if (!number) refuse(key, text);
    return *number;
}

double percent_member(const nlohmann::json& element, const char* key) {
    const double percent = number_member(element, key) * 100;
    if (!std::isfinite(percent)) refuse(key, text_member(element, key));
    return percent + 0.0;
}

std::int64_t integer_member(const nlohmann::json& element, const char* key) {
    const std::string text = text_member(element, key);
    const auto number = parse_integer(text);
    if (!number) refuse(key, text);
    return *number;
}

std::chrono::system_clock::time_point time_member(const nlohmann::json& element, const char* key) {
    const std::string text = text_member(element, key);
    const auto milliseconds = parse_integer(text);
    const auto time = milliseconds ? time_of_milliseconds(*milliseconds) : std::nullopt;
    if (!time) refuse(key, text);
    return *time;
}

const nlohmann::json& reply_data(const nlohmann::json& reply) {
    static const nlohmann::json none = nlohmann::json::array();
    if (!reply.is_object()) return none;
    const auto found = reply.find("data");
    return found == reply.end() ? none : *found;
}

std::optional<std::string> reply_failure(const nlohmann::json& reply) {
    if (!reply.is_object()) return "No answer from the venue";
    const auto code = reply.find("code");
    if (code == reply.end() || !code->is_string()) return "No answer from the venue";
    if (code->get<std::string>() == "0") return std::nullopt;
    const auto message = reply.find("msg");
    return refusal_text(
        message != reply.end() && message->is_string() ? message->get<std::string>() : "",
        code->get<std::string>());
}

std::string refusal_text(const std::string& message, const std::string& code) {
    return message + " (Error #" + code + ")";
}

}  // namespace tavro::adapters::okx
