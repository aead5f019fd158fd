#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/mexc/stream_frames.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

// What the push targets share: the frame read as the connection reads it, only tavro::exception
// escaping, and a frame that failed left as no kind to act on.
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

}  // namespace tavro::fuzz::mexc
