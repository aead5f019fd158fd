#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/orderbook.hpp"
#include "ipn/event.hpp"

namespace tavro::ipn {

// The most bytes write_fixed writes: "%f" of the widest double has 309 integer digits.
inline constexpr std::size_t MAX_FIXED_BYTES = 320;

// Writes `value` at `out` exactly as printf "%f" does: fixed notation, six decimals, rounded to
// nearest with ties to even, "nan", "-nan", "inf" and "-inf" for the values without digits.
// `out` has room for MAX_FIXED_BYTES; returns the end of what was written.
char* write_fixed(char* out, double value);
// The same, appended to `text`.
void append_fixed(std::string& text, double value);
// Writes the decimal digits of `value` at `out` as std::to_chars does; `out` has room for 20.
// Returns the end of what was written.
char* write_unsigned(char* out, std::uint64_t value);

}  // namespace tavro::ipn

namespace tavro::ipn::adapters {

// The order book of the selected instrument. Payload: the asks (lowest first) and the bids
// (highest first), at most 25 levels a side, each level its price, 0x1F, size, 0x1F and the
// venue's time of the level in milliseconds, levels joined by 0x1E; the sides and the time of
// encoding in milliseconds separated by 0x1D.
class Broadcast_Orderbook final : public Event {
public:
    static constexpr std::int16_t code = -11119;
    static constexpr std::uint16_t topic = static_cast<std::uint16_t>(code);
    static constexpr std::size_t MAX_LEVELS = 25;
    static constexpr char SIDE_SEPARATOR = '\x1D';
    static constexpr char LEVEL_SEPARATOR = '\x1E';
    static constexpr char FIELD_SEPARATOR = '\x1F';
    // The most bytes one level takes: its two numbers, its count and the two separators between.
    static constexpr std::size_t MAX_LEVEL_BYTES = 2 * MAX_FIXED_BYTES + 24;
    // The most bytes the time field takes.
    static constexpr std::size_t MAX_TIME_BYTES = 24;

    // Where the codec reads the time: the encoder stamps the payload with it, the decoder falls
    // back on it when the payload has no time.
    using Clock = std::chrono::system_clock::time_point (*)();
    static std::chrono::system_clock::time_point system_clock_now();

    explicit Broadcast_Orderbook(Clock clock = &system_clock_now);
    explicit Broadcast_Orderbook(const Orderbook& orderbook, Clock clock = &system_clock_now);

    std::int16_t get_topic() const override { return code; }
    std::string payload() const override;
    // The time field of a payload encoded at `now`: milliseconds since the epoch, truncated
    // toward zero. Two payloads of the same levels differ exactly when these differ.
    static std::int64_t time_field(std::chrono::system_clock::time_point now);
    // Writes the time field `milliseconds` at `out`, which has room for MAX_TIME_BYTES. Returns
    // its end.
    static char* write_time(char* out, std::int64_t milliseconds);
    // Adds the payload's levels to the maps already held and sets the timestamp. Throws
    // tavro::exception "Raw message payload corrupted" for a missing separator, and the standard
    // "stod" and "stoull" errors for a field that is not a number; levels read before a failure
    // stay in the maps.
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    Orderbook orderbook;
    Clock clock;
};

}  // namespace tavro::ipn::adapters
