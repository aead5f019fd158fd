#include "adapters/mexc/depth_book.hpp"

#include <bit>

#include "adapters/error_context.hpp"
#include "adapters/mexc/depth_levels.hpp"
#include "adapters/mexc/venue_reply.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::mexc {

namespace {

void set_time(Orderbook& book, std::uint64_t time) { book.timestamp = time_of("time", time); }

bool same_number(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether applying `levels` with the venue time `ts` would change a level of the side: a level of
// positive size not held as it would be written, or one of no size at a price the side holds.
template <typename Side>
bool changes_levels(const Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    for (const BookLevel& level : levels) {
        const auto found = side.find(level.price);
        if (!(level.size > 0)) {
            if (found != side.end()) return true;
            continue;
        }
        if (found == side.end()) return true;
        const Orderbook::line& line = found->second;
        if (!same_number(line.price, level.price) || !same_number(line.size, level.size) ||
            line.count != ts) {
            return true;
        }
    }
    return false;
}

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
    depth.levels_changed = true;
}

DepthStep apply_push(DepthBook& depth, const DepthUpdate& push) {
    if (depth.seeded && push.version <= depth.book.version) return DepthStep::dropped;
    if (!depth.seeded || push.version - depth.book.version != 1) {
        empty(depth);
        return DepthStep::reseed;
    }
    if (changes_levels(depth.book.asks, push.asks, push.time) ||
        changes_levels(depth.book.bids, push.bids, push.time)) {
        apply_level_changes(depth.book.asks, push.asks, push.time);
        apply_level_changes(depth.book.bids, push.bids, push.time);
        depth.levels_changed = true;
    }
    depth.book.version = push.version;
    set_time(depth.book, push.time);
    return DepthStep::applied;
}

void empty(DepthBook& depth) {
    depth.book.asks.clear();
    depth.book.bids.clear();
    depth.book.version = 0;
    depth.seeded = false;
    depth.levels_changed = true;
}

}  // namespace tavro::adapters::mexc
