#include "adapters/kucoin/venue_reply.hpp"

#include <cctype>
#include <utility>

namespace tavro::adapters::kucoin {

RefusedReply::RefusedReply(std::string code, const std::string& message)
    : tavro::exception(message, ""), code(std::move(code)) {}

Reply::Reply(std::string_view text, const std::string& refusal) : frame(text) {
    if (frame.error != simdjson::SUCCESS) {
        throw tavro::exception(
            std::string("The reply is not JSON: ") + simdjson::error_message(frame.error), "");
    }
    std::optional<ReplyCode> code;
    if (!frame.document.get_object().get(envelope)) code = read_code(envelope);
    if (!code) {
        // The HTTP client's answer for a request that brought no response.
        throw tavro::exception(text == "{}" ? TRANSPORT_FAILURE : WRONG_FORMAT, "");
    }
    if (code->success) return;
    const auto message = string_member(envelope, "msg");
    throw RefusedReply(code->text, message ? std::string(*message) : refusal);
}

std::optional<ReplyCode> read_code(simdjson::ondemand::object& members) {
    simdjson::ondemand::value code;
    if (members.find_field_unordered("code").get(code)) return std::nullopt;
    simdjson::ondemand::json_type type;
    if (code.type().get(type)) return ReplyCode{false, ""};
    if (type == simdjson::ondemand::json_type::string) {
        std::string_view text;
        if (code.get_string().get(text)) return ReplyCode{false, ""};
        return ReplyCode{text == SUCCESS_CODE, std::string(text)};
    }
    std::string raw(code.raw_json_token());
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) raw.pop_back();
    return ReplyCode{false, raw};
}

std::optional<simdjson::ondemand::object> Reply::data_object() {
    simdjson::ondemand::object object;
    if (envelope.find_field_unordered("data").get_object().get(object)) return std::nullopt;
    return object;
}

std::optional<simdjson::ondemand::array> Reply::data_array() {
    simdjson::ondemand::array array;
    if (envelope.find_field_unordered("data").get_array().get(array)) return std::nullopt;
    return array;
}

std::optional<simdjson::ondemand::array> array_member(simdjson::ondemand::object& object,
                                                      std::string_view key) {
    simdjson::ondemand::array array;
    if (object.find_field_unordered(key).get_array().get(array)) return std::nullopt;
    return array;
}

std::optional<double> optional_number(simdjson::ondemand::object& object, std::string_view key,
                                      Sign sign) {
    const auto text = string_member(object, key);
    if (!text) return std::nullopt;
    return number_of(key, *text, sign);
}

double required_number(simdjson::ondemand::object& object, std::string_view key, Sign sign) {
    return number_of(key, required_string(object, key), sign);
}

std::string_view required_string(simdjson::ondemand::object& object, std::string_view key) {
    std::string_view text;
    if (const auto error = object.find_field_unordered(key).get_string().get(text)) {
        unreadable(key, error);
    }
    return text;
}

}  // namespace tavro::adapters::kucoin
