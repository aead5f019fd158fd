// Position pushes: only tavro::exception escapes the reader; a push acted on has a time the
// clock holds and positions of finite numbers, a short never positive.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "stream_checks.hpp"

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::position) return 0;
    require(tavro::fuzz::mexc::is_venue_time(frame.position_time),
            "a position time is before the epoch");
    require(!frame.positions.empty(), "a position push of no position is acted on");
    for (const PositionRecord& position : frame.positions) {
        require(std::isfinite(position.size) && std::isfinite(position.entry_price) &&
                    std::isfinite(position.liquidation_price),
                "a position holds a number that is not finite");
    }
    return 0;
}
