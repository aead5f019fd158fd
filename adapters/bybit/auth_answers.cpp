#include "adapters/bybit/auth_answers.hpp"

#include <nlohmann/json.hpp>

#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using nlohmann::json;

std::string text_member(const json& frame, const char* key) {
    const auto member = frame.find(key);
    return member != frame.end() && member->is_string() ? member->get<std::string>() : "";
}

[[noreturn]] void missing(const std::string& field) {
    throw tavro::exception("There is no field " + field + " in exchange's response to auth request",
                           "");
}

// The frame as a JSON value, and its "op" and "topic" when it is an object.
json open_answer(std::string_view text, ChannelAnswer& answer) {
    json frame;
    try {
        frame = json::parse(text);
    } catch (const json::parse_error& e) {
        throw tavro::exception(e.what(), "");
    }
    if (frame.is_object()) {
        answer.op = text_member(frame, "op");
        answer.topic = text_member(frame, "topic");
    }
    return frame;
}

}  // namespace

ChannelAnswer read_private_answer(std::string_view text) {
    ChannelAnswer answer;
    const json frame = open_answer(text, answer);
    if (answer.op != "auth") return answer;
    const auto success = frame.find("success");
    if (success == frame.end() || !success->is_boolean()) missing("<success>");
    answer.accepted = success->get<bool>();
    if (answer.accepted) return answer;
    const auto message = frame.find("ret_msg");
    if (message == frame.end() || !message->is_string()) missing("<ret_msg>");
    answer.reason = message->get<std::string>();
    return answer;
}

ChannelAnswer read_trade_answer(std::string_view text) {
    ChannelAnswer answer;
    const json frame = open_answer(text, answer);
    if (answer.op != "auth") return answer;
    const auto code = frame.find("retCode");
    if (code == frame.end() || !code->is_number()) missing("\"retCode\"");
    answer.accepted = code->get<double>() == 0;
    if (answer.accepted) return answer;
    const auto message = frame.find("retMsg");
    if (message == frame.end() || !message->is_string()) missing("\"retMsg\"");
    answer.reason = message->get<std::string>();
    return answer;
}

}  // namespace tavro::adapters::bybit
