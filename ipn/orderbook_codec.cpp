#include "ipn/orderbook_codec.hpp"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/exception.hpp"
#include "ipn/orderbook_payload.hpp"

namespace tavro::ipn {

namespace {

constexpr std::uint64_t MICROS = 1'000'000;

// Below this every double has a negative binary exponent and its value times 10^6 fits in 64
// bits; larger values take printf's own way.
constexpr double FAST_PATH_LIMIT = 1e12;

// round(magnitude * 10^6) with ties to even, computed exactly from the binary value: the rounding
// printf "%f" applies. Only for finite magnitudes below FAST_PATH_LIMIT.
std::uint64_t scaled_micros(double magnitude) {
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased_exponent;
    }
    // The product is below 2^73: from a shift of 74 on it is less than one half.
    if (mantissa == 0 || shift >= 74) return 0;

    const auto scaled = static_cast<unsigned __int128>(mantissa) * MICROS;
    auto quotient = static_cast<std::uint64_t>(scaled >> shift);
    const auto remainder = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const auto half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
    return quotient;
}

// Two decimal digits a step: "00" to "99".
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The six digits of `fraction` (below 10^6), its three pairs worked out side by side.
char* write_fraction(char* out, std::uint32_t fraction) {
    const std::uint32_t hundreds = fraction / 100;
    const std::uint32_t ten_thousands = fraction / 10000;
    std::memcpy(out, DIGIT_PAIRS + 2 * ten_thousands, 2);
    std::memcpy(out + 2, DIGIT_PAIRS + 2 * (hundreds - 100 * ten_thousands), 2);
    std::memcpy(out + 4, DIGIT_PAIRS + 2 * (fraction - 100 * hundreds), 2);
    return out + 6;
}

constexpr std::uint32_t TEN_TO_THE_EIGHTH = 100'000'000;

// How many digits `value` (below 10^8) has.
int digit_count(std::uint32_t value) {
    if (value < 10'000) return value < 100 ? (value < 10 ? 1 : 2) : (value < 1'000 ? 3 : 4);
    return value < 1'000'000 ? (value < 100'000 ? 5 : 6) : (value < 10'000'000 ? 7 : 8);
}

// The digits of `value` (below 10^8) without leading zeros, two a step from the last.
char* write_short(char* out, std::uint32_t value) {
    char* const end = out + digit_count(value);
    char* at = end;
    while (value >= 100) {
        at -= 2;
        std::memcpy(at, DIGIT_PAIRS + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(at - 2, DIGIT_PAIRS + 2 * value, 2);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return end;
}

// All eight digits of `value` (below 10^8), its four pairs worked out side by side.
char* write_eight(char* out, std::uint32_t value) {
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value % 10000;
    std::memcpy(out, DIGIT_PAIRS + 2 * (high / 100), 2);
    std::memcpy(out + 2, DIGIT_PAIRS + 2 * (high % 100), 2);
    std::memcpy(out + 4, DIGIT_PAIRS + 2 * (low / 100), 2);
    std::memcpy(out + 6, DIGIT_PAIRS + 2 * (low % 100), 2);
    return out + 8;
}

char* copy_text(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

char* write_unsigned(char* out, std::uint64_t value) {
    if (value < TEN_TO_THE_EIGHTH) return write_short(out, static_cast<std::uint32_t>(value));
    // A venue time in milliseconds has 13 digits: the last eight are written apart from the rest,
    // so that no digit waits for the division that yields the one after it.
    const std::uint64_t high = value / TEN_TO_THE_EIGHTH;
    const auto low = static_cast<std::uint32_t>(value % TEN_TO_THE_EIGHTH);
    if (high < TEN_TO_THE_EIGHTH) {
        out = write_short(out, static_cast<std::uint32_t>(high));
    } else {
        out = write_short(out, static_cast<std::uint32_t>(high / TEN_TO_THE_EIGHTH));
        out = write_eight(out, static_cast<std::uint32_t>(high % TEN_TO_THE_EIGHTH));
    }
    return write_eight(out, low);
}

char* write_fixed(char* out, double value) {
    const bool negative = std::signbit(value);
    if (std::isnan(value)) return copy_text(out, negative ? "-nan" : "nan");
    const double magnitude = std::fabs(value);
    if (!(magnitude < FAST_PATH_LIMIT)) {
        const int length = std::snprintf(out, MAX_FIXED_BYTES, "%f", value);
        return out + length;
    }
    const std::uint64_t micros = scaled_micros(magnitude);
    if (negative) *out++ = '-';
    out = write_unsigned(out, micros / MICROS);
    *out++ = '.';
    return write_fraction(out, static_cast<std::uint32_t>(micros % MICROS));
}

void append_fixed(std::string& text, double value) {
    char number[MAX_FIXED_BYTES];
    text.append(number, write_fixed(number, value));
}

}  // namespace tavro::ipn

namespace tavro::ipn::adapters {

namespace {

[[noreturn]] void throw_corrupted(char location) {
    throw tavro::exception(
        "Raw message payload corrupted",
        std::string("tavro::messaging::broadcast_orderbook::parse()::") + location);
}

// Reads "price 0x1F size 0x1F venue time" levels joined by 0x1E; a later level of the same price
// replaces the earlier one.
template <typename Side>
void read_side(std::string_view text, Side& side, char no_size_location, char no_count_location) {
    while (!text.empty()) {
        const auto price_end = text.find(Broadcast_Orderbook::FIELD_SEPARATOR);
        if (price_end == std::string_view::npos) throw_corrupted(no_size_location);
        const double price = std::stod(std::string(text.substr(0, price_end)));
        text.remove_prefix(price_end + 1);

        const auto size_end = text.find(Broadcast_Orderbook::FIELD_SEPARATOR);
        if (size_end == std::string_view::npos) throw_corrupted(no_count_location);
        const double size = std::stod(std::string(text.substr(0, size_end)));
        text.remove_prefix(size_end + 1);

        const auto count_end = text.find(Broadcast_Orderbook::LEVEL_SEPARATOR);
        const std::uint64_t count = std::stoull(std::string(text.substr(0, count_end)));
        text =
            count_end == std::string_view::npos ? std::string_view() : text.substr(count_end + 1);

        side[price] = Orderbook::line{price, size, count};
    }
}

}  // namespace

std::chrono::system_clock::time_point Broadcast_Orderbook::system_clock_now() {
    return std::chrono::system_clock::now();
}

Broadcast_Orderbook::Broadcast_Orderbook(Clock clock) : clock(clock) {}

Broadcast_Orderbook::Broadcast_Orderbook(const Orderbook& orderbook, Clock clock)
    : orderbook(orderbook), clock(clock) {}

std::string Broadcast_Orderbook::payload() const {
    OrderbookPayloadWriter writer;
    writer.update(orderbook);
    char time[MAX_TIME_BYTES];
    const char* const time_end = write_time(time, time_field(clock()));
    std::string text;
    writer.append_payload(text, std::string_view(time, static_cast<std::size_t>(time_end - time)));
    return text;
}

std::int64_t Broadcast_Orderbook::time_field(std::chrono::system_clock::time_point now) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return nanoseconds / 1'000'000;
}

char* Broadcast_Orderbook::write_time(char* out, std::int64_t milliseconds) {
    auto magnitude = static_cast<std::uint64_t>(milliseconds);
    if (milliseconds < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    return write_unsigned(out, magnitude);
}

void Broadcast_Orderbook::parse(const std::shared_ptr<RawEvent>& raw) {
    std::string_view rest = raw->payload;
    const auto asks_end = rest.find(SIDE_SEPARATOR);
    if (asks_end == std::string_view::npos) throw_corrupted('2');
    const auto asks_text = rest.substr(0, asks_end);
    rest.remove_prefix(asks_end + 1);

    const auto bids_end = rest.find(SIDE_SEPARATOR);
    const auto bids_text = rest.substr(0, bids_end);
    const auto time_text =
        bids_end == std::string_view::npos ? std::string_view() : rest.substr(bids_end + 1);

    read_side(asks_text, orderbook.asks, '3', '4');
    read_side(bids_text, orderbook.bids, '5', '6');

    if (time_text.empty()) {
        orderbook.timestamp = clock() - std::chrono::milliseconds(25);
    } else {
        const std::uint64_t nanoseconds = std::stoull(std::string(time_text)) * 1'000'000;
        orderbook.timestamp = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds))));
    }
}

}  // namespace tavro::ipn::adapters
