// Depth pushes, read and applied as the connection applies them to a book seeded once: only
// tavro::exception escapes the reader, every level kept sits under its own price with a finite,
// non-negative price and size, and a push moves the book only to the version after its own; any
// other version leaves it as it was or empties it.
#include <cstddef>
#include <cstdint>

#include "adapters/mexc/depth_book.hpp"
#include "stream_checks.hpp"

namespace {

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

tavro::Orderbook book;
DepthBook depth{book};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::depth) return 0;
    if (!depth.seeded) seed(depth, {frame.depth.version, frame.depth.time, {}, {}});
    const std::uint64_t before = book.version;
    const std::size_t levels = book.asks.size() + book.bids.size();
    switch (apply_push(depth, frame.depth)) {
        case DepthStep::applied:
            require(before + 1 == frame.depth.version && book.version == frame.depth.version,
                    "a push was applied out of turn");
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
