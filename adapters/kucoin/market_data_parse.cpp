#include "adapters/kucoin/market_data_parse.hpp"

#include <cstdint>
#include <exception>
#include <string>

#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

// A price or quantity of the push, which the venue never sends negative.
double amount_of(object& data, std::string_view key) {
    const std::string_view text = required_string(data, key);
    const auto number = parse_decimal(text, Sign::not_negative);
    if (!number) {
        throw tavro::exception("Field <d." + std::string(key) + "> holds no valid amount: \"" +
                                   std::string(text) + "\"",
                               "");
    }
    return *number;
}

void read_trade(object& data, PublicFrame& frame) {
    std::int64_t milliseconds = 0;
    if (const auto error = data.find_field_unordered("M").get_int64().get(milliseconds)) {
        unreadable("d.M", error);
    }
    const auto time = time_of_milliseconds(milliseconds);
    if (!time) unreadable("d.M", simdjson::NUMBER_ERROR);
    frame.trade_time = *time;
    // The symbol and the side are not used, but a push without them is no trade.
    required_string(data, "s");
    required_string(data, "S");
    frame.trade_price = amount_of(data, "p");
    frame.trade_quantity = amount_of(data, "q");
}

// The topic of a push whose payload is read; `other` for any other frame.
PublicFrameKind kind_of(std::string_view topic) {
    if (topic == "obu.FUTURES") return PublicFrameKind::book;
    if (topic == "trade.FUTURES") return PublicFrameKind::trade;
    if (topic == "mark-price") return PublicFrameKind::mark_price;
    if (topic == "funding-fee") return PublicFrameKind::funding_rate;
    return PublicFrameKind::other;
}

PublicFrameKind read_frame(std::string_view text, PublicFrame& frame) {
    VenueFrame opened(text, VenueFrame::Keys::recorded);
    auto members = frame_members(opened);
    if (!members) return PublicFrameKind::other;
    // A book push has neither member: their lookups would step over all of its levels.
    if ((opened.has_top_level_key("message") &&
         string_member(*members, "message") == std::string_view("welcome")) ||
        (opened.has_top_level_key("op") &&
         string_member(*members, "op") == std::string_view("pong"))) {
        return PublicFrameKind::control;
    }
    const auto topic = string_member(*members, "T");
    const PublicFrameKind kind = topic ? kind_of(*topic) : PublicFrameKind::other;
    if (kind == PublicFrameKind::other) return kind;
    object data;
    if (const auto error = members->find_field_unordered("d").get_object().get(data)) {
        unreadable("d", error);
    }
    switch (kind) {
        case PublicFrameKind::book:
            read_book_side(data, "a", "d.a", frame.asks);
            read_book_side(data, "b", "d.b", frame.bids);
            break;
        case PublicFrameKind::trade:
            read_trade(data, frame);
            break;
        case PublicFrameKind::mark_price:
            frame.mark_price = amount_of(data, "mp");
            frame.index_price = amount_of(data, "ip");
            break;
        default:
            frame.funding_rate = in_range(number_of("d.fr", required_string(data, "fr")) * 100);
            break;
    }
    return kind;
}

}  // namespace

void read_public_frame(std::string_view text, PublicFrame& frame) {
    frame.kind = PublicFrameKind::other;
    try {
        frame.kind = read_frame(text, frame);
    } catch (const std::exception& e) {
        throw tavro::exception(e.what(), std::string(text),
                               "tavro::adapters::kucoin::read_public_frame()");
    }
}

}  // namespace tavro::adapters::kucoin
