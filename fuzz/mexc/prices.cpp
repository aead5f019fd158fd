// Index and fair price pushes: only tavro::exception escapes the reader, and a price read is
// finite and not negative, with a time the clock holds.
#include <cstddef>
#include <cstdint>

#include "stream_checks.hpp"

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::index_price && frame.kind != FrameKind::fair_price) return 0;
    require(tavro::fuzz::mexc::is_venue_amount(frame.price.price),
            "a pushed price is negative or not finite");
    require(tavro::fuzz::mexc::is_venue_time(frame.price.time), "a price time is before the epoch");
    return 0;
}
