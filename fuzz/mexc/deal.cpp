// Trade pushes: only tavro::exception escapes the reader, and every trade read carries a time
// the clock holds and a price and quantity that are finite and not negative.
#include <cstddef>
#include <cstdint>

#include "stream_checks.hpp"

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::deals) return 0;
    require(!frame.deals.empty(), "a trade push of no trade is acted on");
    for (const Deal& deal : frame.deals) {
        require(tavro::fuzz::mexc::is_venue_time(deal.time), "a trade time is before the epoch");
        require(tavro::fuzz::mexc::is_venue_amount(deal.price) &&
                    tavro::fuzz::mexc::is_venue_amount(deal.quantity),
                "a trade holds a negative or non-finite price or quantity");
    }
    return 0;
}
