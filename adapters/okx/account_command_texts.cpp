#include "adapters/okx/account_command_texts.hpp"

#include <simdjson.h>

#include <nlohmann/json.hpp>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::okx {

std::string set_leverage_body(const std::string& ticker, double leverage) {
    return nlohmann::json{
        {"instId", ticker}, {"lever", std::to_string(leverage)}, {"mgnMode", "cross"}}
        .dump();
}

std::string close_position_body(const std::string& ticker, std::uint32_t instrument_code) {
    return nlohmann::json{{"autoCxl", true},
                          {"instId", ticker},
                          {"instIdCode", instrument_code},
                          {"mgnMode", "cross"}}
        .dump();
}

LeverageReply read_set_leverage_reply(const std::string& reply) {
    Frame frame(reply);
    frame.require_opened();
    auto& document = frame.document;
    const std::string code(document.find_field_unordered("code").get_string().value());
    LeverageReply result;
    if (code == "0") {
        simdjson::ondemand::value first = document.find_field_unordered("data").at(0).value();
        result.accepted = true;
        result.leverage =
            required_number_in_string(first.find_field_unordered("lever").value(), Sign::positive);
    } else {
        const std::string message(document.find_field_unordered("msg").get_string().value());
        result.refusal = refusal_text(message, code);
    }
    return result;
}

}  // namespace tavro::adapters::okx
