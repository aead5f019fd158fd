// The public connection's book snapshots: only tavro::exception escapes the reader, a frame that
// fails is left to nobody, and a snapshot read whole replaces the book with its last word on
// each price, every level written carrying the time it came, every price and size a finite
// number that is not negative.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "adapters/book_levels.hpp"
#include "adapters/kucoin/market_data_parse.hpp"
#include "foundation/exception.hpp"
#include "foundation/orderbook.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::kucoin;

constexpr std::uint64_t RECEIVED = 1700000000123;

// The book that the frames of a run build, as the adapter keeps one.
tavro::Orderbook book;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PublicFrame frame;
    tavro::fuzz::only_throws<tavro::exception>(
        [&] { read_public_frame(tavro::fuzz::text_of(data, size), frame); });
    if (frame.kind != PublicFrameKind::book) return 0;
    tavro::adapters::replace_levels(book.asks, frame.asks, RECEIVED);
    tavro::adapters::replace_levels(book.bids, frame.bids, RECEIVED);
    tavro::fuzz::require_sound_levels(book.asks);
    tavro::fuzz::require_sound_levels(book.bids);
    tavro::fuzz::require_snapshot_side(book.asks, frame.asks, RECEIVED);
    tavro::fuzz::require_snapshot_side(book.bids, frame.bids, RECEIVED);
    return 0;
}
