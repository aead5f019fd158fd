#include "adapters/bybit/venue_reply.hpp"

#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

constexpr char WRONG_FORMAT[] = "Wrong server response format";

// "retCode" is the number 0, written as an integer or not. A fraction is read from its text:
// the parser may misread a long one as 0.
bool is_success_code(simdjson::ondemand::object& envelope) {
    simdjson::ondemand::value code;
    simdjson::ondemand::number_type type{};
    if (envelope.find_field_unordered("retCode").get(code) || code.get_number_type().get(type)) {
        return false;
    }
    switch (type) {
        case simdjson::ondemand::number_type::signed_integer:
            return code.get_int64() == 0;
        case simdjson::ondemand::number_type::floating_point_number:
            return exact_number(code) == 0.0;
        default:
            return false;
    }
}

}  // namespace

Reply::Reply(std::string_view text) : frame(text) {
    if (frame.error != simdjson::SUCCESS) {
        throw tavro::exception(
            std::string("The reply is not JSON: ") + simdjson::error_message(frame.error), "");
    }
    if (frame.document.get_object().get(envelope)) throw tavro::exception(WRONG_FORMAT, "");
    if (is_success_code(envelope)) return;
    if (const auto message = string_member(envelope, "retMsg")) {
        throw tavro::exception(std::string(*message), "");
    }
    throw tavro::exception(WRONG_FORMAT, "");
}

std::optional<simdjson::ondemand::object> Reply::result() {
    simdjson::ondemand::object object;
    if (envelope.find_field_unordered("result").get_object().get(object)) return std::nullopt;
    return object;
}

void Reply::for_each_listed(const std::function<void(simdjson::ondemand::object&)>& visit) {
    auto object = result();
    if (!object) return;
    simdjson::ondemand::array list;
    if (object->find_field_unordered("list").get_array().get(list)) return;
    for (auto element : list) {
        simdjson::ondemand::object listed;
        if (element.get_object().get(listed)) continue;
        visit(listed);
    }
}

bool refused_for_rate_limit(std::string_view text) {
    VenueFrame frame(text);
    simdjson::ondemand::object envelope;
    std::int64_t code = 0;
    return frame.error == simdjson::SUCCESS && !frame.document.get_object().get(envelope) &&
           !envelope.find_field_unordered("retCode").get_int64().get(code) &&
           code == RATE_LIMIT_CODE;
}

}  // namespace tavro::adapters::bybit
