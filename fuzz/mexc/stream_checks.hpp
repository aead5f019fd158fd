#pragma once

#include <simdjson.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/mexc/position_records.hpp"
#include "adapters/mexc/stream_frames.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

// What the MEXC targets share: the frame read as the connection reads it, only tavro::exception
// escaping, and a frame that failed left as no kind to act on; what a position read may hold.
namespace tavro::fuzz::mexc {

inline adapters::mexc::StreamFrame read_frame(const std::uint8_t* data, std::size_t size) {
    adapters::mexc::StreamFrame frame;
    bool failed = false;
    only_throws<tavro::exception>([&] {
        try {
            adapters::mexc::read_stream_frame(text_of(data, size), frame);
        } catch (const tavro::exception&) {
            failed = true;
            throw;
        }
    });
    require(!failed || frame.kind == adapters::mexc::FrameKind::other,
            "a frame that failed is left as a kind to act on");
    return frame;
}

// A time the clock holds: not before the epoch.
inline bool is_venue_time(std::chrono::system_clock::time_point time) {
    return time.time_since_epoch().count() >= 0;
}

// A price or a volume as the venue writes them: finite and not negative.
inline bool is_venue_amount(double number) { return std::isfinite(number) && number >= 0; }

// `read`, taken from the venue's record `entry`, holds its prices as amounts and its volume
// ("holdVol", which the venue writes unsigned) on its side: a short ("positionType" 2) never
// positive, any other position never negative.
inline void require_position_of(simdjson::dom::element entry,
                                const adapters::mexc::PositionRecord& read) {
    require(is_venue_amount(read.entry_price) && is_venue_amount(read.liquidation_price),
            "a position holds a negative or non-finite price");
    require(!std::isinf(read.unrealised_profit), "a position's profit is infinite");
    double volume = 0;
    double type = 0;
    require(!entry["holdVol"].get_double().get(volume) && is_venue_amount(volume),
            "a position was read from a volume that is no amount");
    const bool is_short = !entry["positionType"].get_double().get(type) && type == 2;
    require(is_short ? read.size == -volume && !(read.size > 0)
                     : read.size == volume && !std::signbit(read.size),
            "a position's size is not its volume on its side");
}

}  // namespace tavro::fuzz::mexc
