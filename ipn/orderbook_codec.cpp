#include "ipn/orderbook_codec.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "foundation/exception.hpp"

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

}  // namespace

void append_fixed(std::string& text, double value) {
    const bool negative = std::signbit(value);
    if (std::isnan(value)) {
        text += negative ? "-nan" : "nan";
        return;
    }
    const double magnitude = std::fabs(value);
    if (!(magnitude < FAST_PATH_LIMIT)) {
        // The widest double in "%f" has 309 integer digits.
        char wide[400];
        const int length = std::snprintf(wide, sizeof wide, "%f", value);
        text.append(wide, static_cast<std::size_t>(length));
        return;
    }
    const std::uint64_t micros = scaled_micros(magnitude);
    char digits[32];
    char* end = digits;
    if (negative) *end++ = '-';
    end = std::to_chars(end, digits + sizeof digits, micros / MICROS).ptr;
    *end++ = '.';
    auto fraction = micros % MICROS;
    for (int place = 5; place >= 0; --place) {
        end[place] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    text.append(digits, end + 6);
}

}  // namespace tavro::ipn

namespace tavro::ipn::adapters {

namespace {

constexpr char SIDE_SEPARATOR = '\x1D';
constexpr char LEVEL_SEPARATOR = '\x1E';
constexpr char FIELD_SEPARATOR = '\x1F';

// Longest level on the fast path: two numbers of 20 bytes, a time of 20 digits, 3 separators.
constexpr std::size_t TYPICAL_LEVEL_BYTES = 64;

template <typename Side>
void append_side(std::string& text, const Side& side) {
    const auto start = text.size();
    std::size_t written = 0;
    for (auto level = side.begin();
         level != side.end() && written < Broadcast_Orderbook::MAX_LEVELS; ++level, ++written) {
        const Orderbook::line& line = level->second;
        append_fixed(text, line.price);
        text += FIELD_SEPARATOR;
        append_fixed(text, line.size);
        text += FIELD_SEPARATOR;
        char count[24];
        text.append(count, std::to_chars(count, count + sizeof count, line.count).ptr);
        text += LEVEL_SEPARATOR;
    }
    if (text.size() - start > 1) text.pop_back();
}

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
        const auto price_end = text.find(FIELD_SEPARATOR);
        if (price_end == std::string_view::npos) throw_corrupted(no_size_location);
        const double price = std::stod(std::string(text.substr(0, price_end)));
        text.remove_prefix(price_end + 1);

        const auto size_end = text.find(FIELD_SEPARATOR);
        if (size_end == std::string_view::npos) throw_corrupted(no_count_location);
        const double size = std::stod(std::string(text.substr(0, size_end)));
        text.remove_prefix(size_end + 1);

        const auto count_end = text.find(LEVEL_SEPARATOR);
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
    std::string text;
    text.reserve(2 * MAX_LEVELS * TYPICAL_LEVEL_BYTES + 24);
    append_side(text, orderbook.asks);
    text += SIDE_SEPARATOR;
    append_side(text, orderbook.bids);
    text += SIDE_SEPARATOR;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    char milliseconds[24];
    text.append(milliseconds, std::to_chars(milliseconds, milliseconds + sizeof milliseconds,
                                            nanoseconds / 1'000'000)
                                  .ptr);
    return text;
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
