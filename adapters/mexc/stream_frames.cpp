#include "adapters/mexc/stream_frames.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "adapters/mexc/depth_levels.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

namespace ondemand = simdjson::ondemand;

// One per connection thread, so that a steady stream of frames reuses its storage.
thread_local simdjson::dom::parser frame_parser;

FrameKind read_login(object root) {
    const auto data = string_if_present(root, "data");
    return data && *data == "success" ? FrameKind::logged_in : FrameKind::nothing;
}

FrameKind read_error(object root, StreamFrame& frame) {
    frame.error = string_member(root, "data");
    return frame.error == "Login failed" ? FrameKind::login_refused : FrameKind::nothing;
}

// `value` when it is a JSON number that is an integer from 0 up; nothing when it holds another
// value. A number that cannot be read fails naming `key`.
std::optional<std::uint64_t> unsigned_value(ondemand::value value, std::string_view key) {
    ondemand::json_type type;
    ondemand::number number;
    if (const auto error = value.type().get(type)) unreadable(key, error);
    if (type != ondemand::json_type::number) return std::nullopt;
    if (const auto error = value.get_number().get(number)) unreadable(key, error);
    if (number.is_uint64()) return number.get_uint64();
    if (number.is_int64() && number.get_int64() >= 0) {
        return static_cast<std::uint64_t>(number.get_int64());
    }
    return std::nullopt;
}

// The venue's busiest frame, read on demand in the order its members are written: the numbers
// of "data" in one walk over it, then its sides, then the frame's "ts" that follows it.
FrameKind read_depth(ondemand::object& root, DepthUpdate& depth) {
    ondemand::object data;
    if (root.find_field_unordered("data").get_object().get(data)) return FrameKind::nothing;
    std::optional<std::uint64_t> version;
    std::optional<std::uint64_t> cts;
    bool version_seen = false;
    bool cts_seen = false;
    for (auto member : data) {
        ondemand::field field;
        std::string_view key;
        if (const auto error = std::move(member).get(field)) unreadable("data", error);
        if (const auto error = field.unescaped_key().get(key)) unreadable("data", error);
        // Of a member written twice the first counts.
        if (key == "version" && !version_seen) {
            version_seen = true;
            version = unsigned_value(field.value(), key);
        } else if (key == "cts" && !cts_seen) {
            cts_seen = true;
            cts = unsigned_value(field.value(), key);
        }
    }
    if (!version) return FrameKind::nothing;
    depth.version = *version;
    if (const auto error = data.reset().error()) unreadable("data", error);
    read_depth_side(data, "asks", depth.asks);
    read_depth_side(data, "bids", depth.bids);
    // The venue documents the push with the frame's time only.
    const char* const time_key = cts ? "cts" : "ts";
    if (!cts) {
        ondemand::value ts;
        const auto error = root.find_field_unordered("ts").get(ts);
        if (error && error != simdjson::NO_SUCH_FIELD) unreadable("ts", error);
        if (!error) cts = unsigned_value(ts, "ts");
        if (!cts) missing_member("ts", "an unsigned integer");
    }
    depth.time = *cts;
    time_of(time_key, depth.time);
    return FrameKind::depth;
}

Deal read_deal(element entry) {
    object trade;
    if (entry.get_object().get(trade)) throw tavro::exception("A trade is no JSON object", "");
    return {time_of("t", unsigned_member(trade, "t")),
            number_member(trade, "p", Sign::not_negative),
            number_member(trade, "v", Sign::not_negative)};
}

FrameKind read_deals(object root, std::vector<Deal>& deals) {
    deals.clear();
    const auto data = member(root, "data");
    object single;
    // The venue documents one trade as the object itself.
    if (data && !data->get_object().get(single) && member(single, "t")) {
        deals.push_back(read_deal(*data));
    } else {
        for_each_item(data, "data", [&deals](element entry) { deals.push_back(read_deal(entry)); });
    }
    return deals.empty() ? FrameKind::nothing : FrameKind::deals;
}

FrameKind read_price(object root, FrameKind kind, PricePush& price) {
    price.time = time_of("ts", unsigned_member(root, "ts"));
    price.price = number_member(object_member(root, "data"), "price", Sign::not_negative);
    return kind;
}

FrameKind read_positions(object root, StreamFrame& frame) {
    frame.positions.clear();
    // A push without a time the clock can hold cannot be ordered against the polls.
    const auto ts = unsigned_if_present(root, "ts");
    if (!ts) return FrameKind::nothing;
    try {
        frame.position_time = time_of("ts", *ts);
    } catch (const tavro::exception&) {
        return FrameKind::nothing;
    }
    const auto data = member(root, "data");
    if (data && data->is_object()) {
        frame.positions.push_back(read_position_record(*data));
    } else {
        for_each_item(data, "data", [&frame](element entry) {
            frame.positions.push_back(read_position_record(entry));
        });
    }
    return frame.positions.empty() ? FrameKind::nothing : FrameKind::position;
}

// A frame of another channel than the depth's, parsed whole.
FrameKind read_parsed(std::string_view text, std::string_view channel, StreamFrame& frame) {
    object root;
    if (parse_json(frame_parser, text).get_object().get(root)) return FrameKind::other;
    if (channel == "pong") return FrameKind::nothing;
    if (channel == "rs.login") return read_login(root);
    if (channel == "rs.error") return read_error(root, frame);
    if (channel == "push.deal") return read_deals(root, frame.deals);
    if (channel == "push.index.price") {
        return read_price(root, FrameKind::index_price, frame.price);
    }
    if (channel == "push.fair.price") return read_price(root, FrameKind::fair_price, frame.price);
    if (channel == "push.personal.position") return read_positions(root, frame);
    return FrameKind::other;
}

FrameKind read_frame(std::string_view text, StreamFrame& frame) {
    VenueFrame opened(text);
    if (opened.error != simdjson::SUCCESS) {
        throw tavro::exception(
            std::string("The text is not JSON: ") + simdjson::error_message(opened.error), "");
    }
    ondemand::object root;
    std::string_view channel;
    if (opened.document.get_object().get(root) ||
        root.find_field_unordered("channel").get_string().get(channel)) {
        return FrameKind::other;
    }
    if (channel == "push.depth") return read_depth(root, frame.depth);
    return read_parsed(text, channel, frame);
}

}  // namespace

void read_stream_frame(std::string_view text, StreamFrame& frame) {
    try {
        frame.kind = read_frame(text, frame);
    } catch (const std::exception& e) {
        frame.kind = FrameKind::other;
        throw tavro::exception(e.what(), std::string(text),
                               "tavro::adapters::mexc::read_stream_frame()");
    }
}

}  // namespace tavro::adapters::mexc
