#include "adapters/mexc/depth_book.hpp"

#include "adapters/error_context.hpp"
#include "adapters/mexc/depth_levels.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

void set_time(Orderbook& book, std::uint64_t time) { book.timestamp = time_of("time", time); }

}  // namespace

DepthUpdate read_depth_snapshot(std::string_view text) {
    try {
        simdjson::dom::parser parser;
        const element reply = parse_json(parser, text);
        if (reply_code(reply) != 0) throw tavro::exception(reply_message(reply), "");
        const object data = object_member(reply.get_object().value_unsafe(), "data");
        DepthUpdate snapshot;
        snapshot.version = unsigned_member(data, "version");
        snapshot.time = unsigned_member(data, "timestamp");
        time_of("timestamp", snapshot.time);
        read_depth_side(data, "asks", snapshot.asks);
        read_depth_side(data, "bids", snapshot.bids);
        return snapshot;
    } catch (...) {
        rethrow_with_context("tavro::adapters::mexc::read_depth_snapshot()");
    }
}

void seed(DepthBook& depth, const DepthUpdate& snapshot) {
    depth.book.asks.clear();
    depth.book.bids.clear();
    apply_level_changes(depth.book.asks, snapshot.asks, snapshot.time);
    apply_level_changes(depth.book.bids, snapshot.bids, snapshot.time);
    depth.book.version = snapshot.version;
    set_time(depth.book, snapshot.time);
    depth.seeded = true;
}

DepthStep apply_push(DepthBook& depth, const DepthUpdate& push) {
    if (depth.seeded && push.version <= depth.book.version) return DepthStep::dropped;
    if (!depth.seeded || push.version - depth.book.version != 1) {
        empty(depth);
        return DepthStep::reseed;
    }
    apply_level_changes(depth.book.asks, push.asks, push.time);
    apply_level_changes(depth.book.bids, push.bids, push.time);
    depth.book.version = push.version;
    set_time(depth.book, push.time);
    return DepthStep::applied;
}

void empty(DepthBook& depth) {
    depth.book.asks.clear();
    depth.book.bids.clear();
    depth.book.version = 0;
    depth.seeded = false;
}

}  // namespace tavro::adapters::mexc
