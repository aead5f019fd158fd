// Order-book frames on the public channel: only tavro::exception escapes the reader, a frame that
// fails is left to nobody, and a frame read whole changes the book exactly as the venue
// documents: a snapshot leaves its levels, a delta its last word on each price, every level
// written carrying the frame's time, every price and size a finite number that is not negative.
// A frame the exact layout's reading takes is read by the parser alone to the same frame, to the
// bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/bybit/book_update.hpp"
#include "adapters/bybit/exact_book_frame.hpp"
#include "adapters/bybit/market_data_parse.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using tavro::Orderbook;
using tavro::adapters::BookLevel;
using namespace tavro::adapters::bybit;
using tavro::fuzz::require;

// The last level of each price in the frame's side.
std::map<double, double> last_word(const std::vector<BookLevel>& levels) {
    std::map<double, double> sizes;
    for (const BookLevel& level : levels) sizes[level.price] = level.size;
    return sizes;
}

template <typename Side>
void require_delta(const Side& side, const std::vector<BookLevel>& levels, std::uint64_t ts) {
    for (const auto& [price, size] : last_word(levels)) {
        const auto level = side.find(price);
        if (size > 0) {
            require(level != side.end() && level->second.size == size && level->second.count == ts,
                    "a delta level is not in the book as sent");
        } else {
            require(level == side.end(), "a delta level of size 0 stayed in the book");
        }
    }
}

void require_exact_frame_as_parsed(std::string_view text) {
    PublicFrame exact;
    if (!read_exact_book_frame(text, exact)) return;
    PublicFrame parsed;
    try {
        read_parsed_public_frame(text, parsed);
    } catch (const tavro::exception&) {
        tavro::fuzz::fail("the parser refused a book frame the exact layout took");
    }
    require(parsed.kind == PublicFrameKind::book && exact.kind == PublicFrameKind::book &&
                parsed.topic == exact.topic && parsed.book.type == exact.book.type &&
                parsed.book.ts == exact.book.ts && parsed.book.symbol == exact.book.symbol &&
                tavro::fuzz::same_levels_to_the_bit(parsed.book.asks, exact.book.asks) &&
                tavro::fuzz::same_levels_to_the_bit(parsed.book.bids, exact.book.bids),
            "the exact layout read a book frame apart from the parser");
}

// The book that the frames of a run build, as the adapter keeps one.
Orderbook book;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    require_exact_frame_as_parsed(tavro::fuzz::text_of(data, size));
    PublicFrame frame;
    tavro::fuzz::only_throws<tavro::exception>(
        [&] { read_public_frame(tavro::fuzz::text_of(data, size), frame); });
    if (frame.kind != PublicFrameKind::book) return 0;
    const BookUpdate& update = frame.book;
    apply_book_update(book, update);
    tavro::fuzz::require_sound_levels(book.asks);
    tavro::fuzz::require_sound_levels(book.bids);
    if (update.type == BookFrameType::snapshot) {
        tavro::fuzz::require_snapshot_side(book.asks, update.asks, update.ts);
        tavro::fuzz::require_snapshot_side(book.bids, update.bids, update.ts);
    } else {
        require_delta(book.asks, update.asks, update.ts);
        require_delta(book.bids, update.bids, update.ts);
    }
    return 0;
}
