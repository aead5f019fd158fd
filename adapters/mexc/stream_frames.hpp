#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/position_records.hpp"

// The frames of the venue's channel, read whole into plain values before anything changes: a
// frame that fails part way changes nothing.
namespace tavro::adapters::mexc {

enum class FrameKind {
    // No object, no string "channel", or a channel of another kind (the answers to the
    // subscriptions among them): shown on the console as it stands.
    other,
    // A frame of a known kind that asks for nothing: "pong", an "rs.login" that is no success, an
    // "rs.error" of another text, a push that holds nothing to take.
    nothing,
    logged_in,
    login_refused,
    depth,
    deals,
    index_price,
    fair_price,
    position,
};

// One public trade; a negative price or quantity fails the frame.
struct Deal {
    std::chrono::system_clock::time_point time;
    double price = 0;
    double quantity = 0;
};

// A price push: "data"."price" and the frame's "ts"; a negative price fails the frame.
struct PricePush {
    std::chrono::system_clock::time_point time;
    double price = 0;
};

// One frame; its storage is reused from frame to frame.
struct StreamFrame {
    FrameKind kind = FrameKind::other;
    // "rs.error"'s "data".
    std::string error;
    // "push.depth": the time is "data"."cts" when that is a number, else the frame's "ts".
    DepthUpdate depth;
    // "push.deal": one trade in an object, or a list of them.
    std::vector<Deal> deals;
    PricePush price;
    // "push.personal.position": one position, or a list of them, and the frame's "ts".
    std::vector<PositionRecord> positions;
    std::chrono::system_clock::time_point position_time;
};

// The trade that sets the last price: the latest by the venue's time, of one time the last
// listed; none of no trade.
const Deal* last_trade(const std::vector<Deal>& deals);

// Reads `text` into `frame`. A text that is not JSON, or a frame of a known kind whose members
// cannot be read, throws tavro::exception with a message naming what failed, the text as
// original message and the context "tavro::adapters::mexc::read_stream_frame()".
// A depth push that stands in the venue's exact layout is read without the parser (see
// exact_depth_push.hpp), to the same values.
void read_stream_frame(std::string_view text, StreamFrame& frame);
// Reads `text` into `frame` as read_stream_frame does, by the parser alone.
void read_parsed_stream_frame(std::string_view text, StreamFrame& frame);

}  // namespace tavro::adapters::mexc
