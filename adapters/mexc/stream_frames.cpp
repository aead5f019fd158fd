#include "adapters/mexc/stream_frames.hpp"

#include <exception>
#include <optional>

#include "adapters/mexc/depth_levels.hpp"
#include "adapters/mexc/exact_depth_push.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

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

FrameKind read_depth(object root, DepthUpdate& depth) {
    object data;
    if (root.at_key("data").get_object().get(data)) return FrameKind::nothing;
    const auto version = unsigned_if_present(data, "version");
    if (!version) return FrameKind::nothing;
    depth.version = *version;
    // The venue documents the push with the frame's time only.
    const auto cts = unsigned_if_present(data, "cts");
    depth.time = cts ? *cts : unsigned_member(root, "ts");
    time_of(cts ? "cts" : "ts", depth.time);
    read_depth_side(data, "asks", depth.asks);
    read_depth_side(data, "bids", depth.bids);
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

FrameKind read_frame(std::string_view text, StreamFrame& frame) {
    object root;
    if (parse_json(frame_parser, text).get_object().get(root)) return FrameKind::other;
    const auto channel = string_if_present(root, "channel");
    if (!channel) return FrameKind::other;
    if (*channel == "pong") return FrameKind::nothing;
    if (*channel == "rs.login") return read_login(root);
    if (*channel == "rs.error") return read_error(root, frame);
    if (*channel == "push.depth") return read_depth(root, frame.depth);
    if (*channel == "push.deal") return read_deals(root, frame.deals);
    if (*channel == "push.index.price") {
        return read_price(root, FrameKind::index_price, frame.price);
    }
    if (*channel == "push.fair.price") return read_price(root, FrameKind::fair_price, frame.price);
    if (*channel == "push.personal.position") return read_positions(root, frame);
    return FrameKind::other;
}

// The push read from its exact layout when it stands so, else by the parser.
FrameKind read_exact_or_parsed(std::string_view text, StreamFrame& frame) {
    if (!read_exact_depth_push(text, frame.depth)) return read_frame(text, frame);
    time_of("ts", frame.depth.time);
    return FrameKind::depth;
}

void read_into(std::string_view text, StreamFrame& frame,
               FrameKind (*read)(std::string_view, StreamFrame&)) {
    try {
        frame.kind = read(text, frame);
    } catch (const std::exception& e) {
        frame.kind = FrameKind::other;
        throw tavro::exception(e.what(), std::string(text),
                               "tavro::adapters::mexc::read_stream_frame()");
    }
}

}  // namespace

const Deal* last_trade(const std::vector<Deal>& deals) {
    const Deal* last = nullptr;
    for (const Deal& deal : deals) {
        if (!last || !(deal.time < last->time)) last = &deal;
    }
    return last;
}

void read_stream_frame(std::string_view text, StreamFrame& frame) {
    read_into(text, frame, read_exact_or_parsed);
}

void read_parsed_stream_frame(std::string_view text, StreamFrame& frame) {
    read_into(text, frame, read_frame);
}

}  // namespace tavro::adapters::mexc
