// Depth pushes, read and applied as the connection applies them to a book seeded once: only
// tavro::exception escapes the reader, every level kept sits under its own price with a finite,
// non-negative price and size, and a push moves the book only to the version after its own; any
// other version leaves it as it was or empties it. An applied push leaves, to the bit, the levels
// that applying each of its levels would, and marks them changed unless they are as they were.
// A text the exact layout's reading takes is read by the parser alone to the same push, to the
// bit, or refused by both for a time beyond the clock.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "adapters/book_levels.hpp"
#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/exact_depth_push.hpp"
#include "adapters/venue_numbers.hpp"
#include "stream_checks.hpp"

namespace {

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

tavro::Orderbook book;
DepthBook depth{book};

template <typename Side>
bool same_levels(const Side& a, const Side& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
        if (bits(x->first) != bits(y->first) || bits(x->second.price) != bits(y->second.price) ||
            bits(x->second.size) != bits(y->second.size) || x->second.count != y->second.count) {
            return false;
        }
    }
    return true;
}

void require_exact_as_parsed(std::string_view text) {
    DepthUpdate exact;
    if (!read_exact_depth_push(text, exact)) return;
    StreamFrame parsed;
    try {
        read_parsed_stream_frame(text, parsed);
    } catch (const tavro::exception&) {
        // The exact reading takes no time beyond a signed 64-bit integer.
        require(!tavro::adapters::time_of_milliseconds(static_cast<std::int64_t>(exact.time)),
                "the parser refused a push the exact layout took");
        return;
    }
    require(parsed.kind == FrameKind::depth && parsed.depth.version == exact.version &&
                parsed.depth.time == exact.time &&
                tavro::fuzz::same_levels_to_the_bit(parsed.depth.asks, exact.asks) &&
                tavro::fuzz::same_levels_to_the_bit(parsed.depth.bids, exact.bids),
            "the exact layout read a push apart from the parser");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require_exact_as_parsed(tavro::fuzz::text_of(data, size));
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::depth) return 0;
    if (!depth.seeded) seed(depth, {frame.depth.version, frame.depth.time, {}, {}});
    const std::uint64_t before = book.version;
    const std::size_t levels = book.asks.size() + book.bids.size();
    const auto asks_before = book.asks;
    const auto bids_before = book.bids;
    auto asks_applied = book.asks;
    auto bids_applied = book.bids;
    tavro::adapters::apply_level_changes(asks_applied, frame.depth.asks, frame.depth.time);
    tavro::adapters::apply_level_changes(bids_applied, frame.depth.bids, frame.depth.time);
    depth.levels_changed = false;
    switch (apply_push(depth, frame.depth)) {
        case DepthStep::applied:
            require(before + 1 == frame.depth.version && book.version == frame.depth.version,
                    "a push was applied out of turn");
            require(same_levels(book.asks, asks_applied) && same_levels(book.bids, bids_applied),
                    "a push left other levels than applying each of them");
            require(depth.levels_changed || (same_levels(book.asks, asks_before) &&
                                             same_levels(book.bids, bids_before)),
                    "a push changed levels without marking them changed");
            break;
        case DepthStep::dropped:
            require(frame.depth.version <= before && book.version == before &&
                        book.asks.size() + book.bids.size() == levels,
                    "a dropped push changed the book");
            break;
        case DepthStep::reseed:
            require(book.asks.empty() && book.bids.empty() && !depth.seeded,
                    "a gap left levels in the book");
            break;
    }
    tavro::fuzz::require_sound_levels(book.asks);
    tavro::fuzz::require_sound_levels(book.bids);
    return 0;
}
