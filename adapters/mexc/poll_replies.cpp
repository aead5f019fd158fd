#include "adapters/mexc/poll_replies.hpp"

#include "adapters/error_context.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

std::string read_key_note(std::string_view text) {
    try {
        simdjson::dom::parser parser;
        const element reply = parse_json(parser, text);
        object envelope;
        if (!reply.get_object().get(envelope)) {
            if (const auto note = string_if_present(envelope, "note")) {
                if (note->empty()) throw tavro::exception("API Key Note is empty", "");
                return std::string(*note);
            }
        }
        throw tavro::exception(
            "Can't fetch the API Key Note. Server response: " + reply_message(reply, "msg"), "");
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_key_note()");
    }
}

std::optional<PositionRecord> read_open_positions(std::string_view text) {
    try {
        simdjson::dom::parser parser;
        const element reply = parse_json(parser, text);
        if (reply_code(reply) != 0) {
            throw tavro::exception("Error while fetching position: " + reply_message(reply), "");
        }
        const auto data = member(reply.get_object().value_unsafe(), "data");
        if (is_empty_list(data)) return std::nullopt;
        simdjson::dom::array positions;
        if (data->get_array().get(positions)) {
            throw tavro::exception("Member \"data\" is not a list of positions", "");
        }
        return read_position_record(positions.at(0).value_unsafe());
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_open_positions()");
    }
}

std::optional<PriceReading> read_price_reply(std::string_view text, std::string_view price_member) {
    try {
        simdjson::dom::parser parser;
        const element reply = parse_json(parser, text);
        if (reply_code(reply) != 0) return std::nullopt;
        const object data = object_member(reply.get_object().value_unsafe(), "data");
        PriceReading reading;
        reading.time = time_of("timestamp", unsigned_member(data, "timestamp"));
        reading.price = number_member(data, price_member, Sign::not_negative);
        return reading;
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_price_reply()");
    }
}

void check_assets_reply(std::string_view text) {
    try {
        simdjson::dom::parser parser;
        reply_code(parse_json(parser, text));
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::check_assets_reply()");
    }
}

}  // namespace tavro::adapters::mexc
