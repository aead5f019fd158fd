// Position pushes: only tavro::exception escapes the reader; a push acted on has a time the
// clock holds and, for each position of its "data", prices that are amounts and the volume on
// the position's side: a short never positive, a long never negative.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_checks.hpp"

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const StreamFrame frame = tavro::fuzz::mexc::read_frame(data, size);
    if (frame.kind != FrameKind::position) return 0;
    require(tavro::fuzz::mexc::is_venue_time(frame.position_time),
            "a position time is before the epoch");
    require(!frame.positions.empty(), "a position push of no position is acted on");
    // The records as the venue wrote them: one object, or a list of them.
    simdjson::dom::parser parser;
    const simdjson::dom::element pushed =
        parser.parse(tavro::fuzz::text_of(data, size))["data"].value_unsafe();
    std::vector<simdjson::dom::element> records;
    if (pushed.is_object()) {
        records.push_back(pushed);
    } else {
        const simdjson::dom::array list = pushed.get_array().value_unsafe();
        for (const simdjson::dom::element record : list) records.push_back(record);
    }
    require(records.size() == frame.positions.size(), "a position was lost or made up");
    for (std::size_t i = 0; i < records.size(); ++i) {
        tavro::fuzz::mexc::require_position_of(records[i], frame.positions[i]);
    }
    return 0;
}
