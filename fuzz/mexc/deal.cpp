// Trade pushes: only tavro::exception escapes the reader, every trade read carries a time the
// clock holds and a price and quantity that are finite and not negative, and the trade that sets
// the last price is the latest by the venue's time, none listed after it of the same time.
#include <cstddef>
#include <cstdint>

#include "stream_checks.hpp"

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::deals) return 0;
    require(!frame.deals.empty(), "a trade push of no trade is acted on");
    const Deal* last = last_trade(frame.deals);
    require(last != nullptr, "no trade of a trade push sets the last price");
    bool after_last = false;
    for (const Deal& deal : frame.deals) {
        require(tavro::fuzz::mexc::is_venue_time(deal.time), "a trade time is before the epoch");
        require(tavro::fuzz::mexc::is_venue_amount(deal.price) &&
                    tavro::fuzz::mexc::is_venue_amount(deal.quantity),
                "a trade holds a negative or non-finite price or quantity");
        require(!(last->time < deal.time), "a later trade than the last price's is passed over");
        require(!after_last || deal.time < last->time,
                "a trade of the last price's time listed after it is passed over");
        after_last = after_last || &deal == last;
    }
    return 0;
}
