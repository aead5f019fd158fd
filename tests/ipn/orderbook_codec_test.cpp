/*
 * Checks the text form of order books in both directions. Broadcast_Orderbook encodes a book and
 * parses payloads back, while OrderbookPayloadWriter is first updated with a book and then appends
 * the same text. A payload is asks, bids and a time in milliseconds separated by \x1D, with levels
 * separated by \x1E and price, size and count by \x1F. Most encoder checks compare against fixed
 * text or a plain snprintf encoder kept here, and the clock is passed in as a function so that the
 * time field is predictable.
 */
#include "ipn/orderbook_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/exception.hpp"
#include "foundation/orderbook.hpp"
#include "ipn/orderbook_payload.hpp"

namespace {

using tavro::Orderbook;
using tavro::ipn::RawEvent;
using tavro::ipn::adapters::Broadcast_Orderbook;
using tavro::ipn::adapters::OrderbookPayloadWriter;
using time_point = std::chrono::system_clock::time_point;

// 1,700,000,000,123,456,789 ns since the epoch.
time_point fixed_clock() { return time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789)); }
// Far enough to change the written time, from ...123 to ...124.
time_point one_millisecond_later() { return fixed_clock() + std::chrono::milliseconds(1); }

// Uses the price both as key and as the line's own price; a level already at that price is
// replaced.
void add_ask(Orderbook& book, double price, double size, std::uint64_t count) {
    book.asks[price] = {price, size, count};
}
void add_bid(Orderbook& book, double price, double size, std::uint64_t count) {
    book.bids[price] = {price, size, count};
}

std::string printf_fixed(double value) {
    // Large enough for any double: the biggest has 309 digits before the point, and sign, point,
    // six decimals and the terminator bring that to 318 bytes.
    char text[400];
    const int length = std::snprintf(text, sizeof text, "%f", value);
    return std::string(text, static_cast<std::size_t>(length));
}

// The payload written the plain way, one snprintf per number.
std::string reference_payload(const Orderbook& book, long long milliseconds) {
    std::string text;
    // A generic lambda, so one body serves both sides even though asks iterate from the lowest
    // price and bids from the highest.
    const auto side = [&](const auto& levels) {
        std::size_t written = 0;
        for (const auto& [key, line] : levels) {
            // Compares before incrementing: written is 0 at the first level and 25 at the 26th,
            // where the loop stops. After the increment it is 1 for the first level, which
            // therefore gets no separator in front.
            if (written++ == 25) break;
            if (written > 1) text += '\x1E';
            text += printf_fixed(line.price) + '\x1F' + printf_fixed(line.size) + '\x1F' +
                    std::to_string(line.count);
        }
    };
    side(book.asks);
    text += '\x1D';
    side(book.bids);
    text += '\x1D' + std::to_string(milliseconds);
    return text;
}

// Lists the map key next to the line's own price, since the two can differ, and gives plain tuples
// that compare exactly with ==.
template <typename Side>
std::vector<std::tuple<double, double, double, std::uint64_t>> levels(const Side& side) {
    std::vector<std::tuple<double, double, double, std::uint64_t>> result;
    for (const auto& [key, line] : side)
        result.emplace_back(key, line.price, line.size, line.count);
    return result;
}

// Parses into an event that starts with an empty book, so the result holds only what the payload
// says. The fixed clock matters only for payloads without a time field.
Orderbook decode(const std::string& payload) {
    Broadcast_Orderbook event(&fixed_clock);
    event.parse(std::make_shared<RawEvent>(Broadcast_Orderbook::topic, payload));
    return event.orderbook;
}

TEST(OrderbookEncoder, WritesBothSidesAndTheMillisecondsOfTheClock) {
    Orderbook book;
    add_ask(book, 100.5, 2, 3);
    add_ask(book, 101, 1, 1);
    add_bid(book, 100, 4, 2);
    // A decoy: the time written comes from the clock, not from the book's timestamp. The clock's
    // 1,700,000,000,123,456,789 ns are cut down to 1700000000123 ms.
    book.timestamp = time_point(std::chrono::hours(1));
    EXPECT_EQ(Broadcast_Orderbook(book, &fixed_clock).payload(),
              "100.500000\x1F"
              "2.000000\x1F"
              "3\x1E"
              "101.000000\x1F"
              "1.000000\x1F"
              "1\x1D"
              "100.000000\x1F"
              "4.000000\x1F"
              "2\x1D"
              "1700000000123");
}

TEST(OrderbookEncoder, EmptyBookIsTwoSeparatorsAndTheTime) {
    EXPECT_EQ(Broadcast_Orderbook(Orderbook(), &fixed_clock).payload(),
              "\x1D\x1D"
              "1700000000123");
    // The whole frame puts '@', the topic number and \x1C in front of the payload.
    EXPECT_EQ(Broadcast_Orderbook(Orderbook(), &fixed_clock).raw_event()->dump(),
              "@54417\x1C\x1D\x1D"
              "1700000000123");
}

TEST(OrderbookEncoder, WritesAtMost25LevelsFromTheBestOfEachSide) {
    Orderbook book;
    // Asks run from 200 to 229 and bids from 100 down to 71. The best 25 are the lowest asks, 200
    // to 224, and the highest bids, 100 to 76.
    for (int level = 0; level < 30; ++level) {
        add_ask(book, 200 + level, 1, 1);
        add_bid(book, 100 - level, 1, 1);
    }
    const Orderbook decoded = decode(Broadcast_Orderbook(book, &fixed_clock).payload());
    ASSERT_EQ(decoded.asks.size(), 25u);
    ASSERT_EQ(decoded.bids.size(), 25u);
    EXPECT_EQ(decoded.asks.begin()->first, 200);
    EXPECT_EQ(decoded.asks.rbegin()->first, 224);
    EXPECT_EQ(decoded.bids.begin()->first, 100);
    EXPECT_EQ(decoded.bids.rbegin()->first, 76);
}

TEST(OrderbookEncoder, WritesTheLinesOwnPriceNotTheKey) {
    Orderbook book;
    // Set directly because add_ask would make key and price equal.
    book.asks[1.0] = {7.25, 1, 0};
    EXPECT_EQ(Broadcast_Orderbook(book, &fixed_clock).payload(),
              "7.250000\x1F"
              "1.000000\x1F"
              "0\x1D\x1D"
              "1700000000123");
}

TEST(OrderbookEncoder, TimeFieldFollowsTheClock) {
    Orderbook book;
    add_ask(book, 1, 1, 1);
    const auto first = Broadcast_Orderbook(book, &fixed_clock).payload();
    const auto second = Broadcast_Orderbook(book, &one_millisecond_later).payload();
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.ends_with("1700000000124"));
}

// Counts and times are written eight digits apart: every length and the edges of each part.
TEST(WholeNumberText, WritesWhatToStringWrites) {
    // The largest value has 20 digits, the longest text an unsigned 64-bit number can need.
    std::vector<std::uint64_t> counts = {std::numeric_limits<std::uint64_t>::max(), 1672304484978};
    std::uint64_t power = 1;
    // Takes the numbers around each power of ten, where the length changes, such as 99, 100 and
    // 101. The last power used, 10^19, still fits; the multiplication after it wraps, which is
    // defined for unsigned types, and its result is not used.
    for (int digits = 1; digits <= 20; ++digits, power *= 10) {
        counts.insert(counts.end(), {power - 1, power, power + 1});
    }
    for (const std::uint64_t count : counts) {
        // Exactly 20 characters, with no room for a terminator: the return value of write_unsigned
        // tells where the text ends.
        char text[20];
        EXPECT_EQ(std::string(text, tavro::ipn::write_unsigned(text, count)),
                  std::to_string(count));
    }
    // -99999999 and -100000000 lie on either side of the eight-digit boundary. The minimum is the
    // hard case for a sign, because its positive counterpart does not fit in int64_t.
    for (const std::int64_t milliseconds :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1700000000123}, std::int64_t{-99999999},
          std::int64_t{-100000000}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()}) {
        char text[Broadcast_Orderbook::MAX_TIME_BYTES];
        EXPECT_EQ(std::string(text, Broadcast_Orderbook::write_time(text, milliseconds)),
                  std::to_string(milliseconds));
    }
}

// Rounding works on the exact binary value, and true ties go to the even digit. 0.0078125 is a tie
// and gives 0.007812, while the tie 0.0234375 goes up to 0.023438. 0.0000005 is no tie, as its
// nearest double lies slightly below it, so it gives 0.000000. A minus sign stays even when the
// digits round to zero. At 999999999999.9999 doubles are about 0.000122 apart, hence the .999878.
TEST(FixedNumberText, KeepsSixDecimalsLikePrintf) {
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {0.0000004, "0.000000"},
        {1.23456789, "1.234568"},
        {2.5, "2.500000"},
        {0.0078125, "0.007812"},
        {0.0234375, "0.023438"},
        {0.0000005, "0.000000"},
        {0.0000015, "0.000002"},
        {-0.0, "-0.000000"},
        {-1e-9, "-0.000000"},
        {-42.1, "-42.100000"},
        {999999999999.9999, "999999999999.999878"},
        {1e12, "1000000000000.000000"},
        {1e15, "1000000000000000.000000"},
        {-2251799813685248.5, "-2251799813685248.500000"},
        {std::numeric_limits<double>::denorm_min(), "0.000000"},
        {std::nan(""), "nan"},
        {-std::nan(""), "-nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        std::string text;
        tavro::ipn::append_fixed(text, c.value);
        // The table is also held against the local printf, so a platform that formats differently
        // shows up here and not as a fault of append_fixed alone.
        EXPECT_EQ(text, printf_fixed(c.value));
        EXPECT_EQ(text, c.text);
    }
}

TEST(FixedNumberText, MatchesPrintfOnRandomValuesAndExactTies) {
    // A fixed seed, so a failing value comes up again on the next run with the same library.
    std::mt19937_64 random(20240611);
    std::vector<double> values;
    std::uniform_real_distribution<double> prices(0, 200000);
    std::uniform_int_distribution<int> exponents(-40, 45);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        values.push_back(prices(random));
        // The quotient lies between 0 and 1, and ldexp scales it by a power of two from 2^-40 to
        // 2^45, which covers values that vanish at six decimals as well as very large ones.
        values.push_back(std::ldexp(prices(random) / 200000, exponents(random)));
        values.push_back(-std::ldexp(prices(random) / 200000, exponents(random)));
        // Raw bit patterns cover the full exponent range and can also give NaNs, infinities and
        // denormals.
        values.push_back(std::bit_cast<double>(bits(random)));
        // Multiples of 2^-7 to 2^-20: many end in an exact 5 at the seventh decimal.
        values.push_back(std::ldexp(static_cast<double>(bits(random) % 100000000),
                                    -7 - static_cast<int>(bits(random) % 14)));
    }
    for (const double value : values) {
        std::string text;
        tavro::ipn::append_fixed(text, value);
        // Stops at the first mismatch and prints the value in hexadecimal, which identifies the
        // double exactly where decimal output would round it.
        ASSERT_EQ(text, printf_fixed(value)) << std::hexfloat << value;
    }
}

TEST(OrderbookEncoder, MatchesThePlainPrintfEncoderOnRandomBooks) {
    std::mt19937_64 random(77);
    std::uniform_real_distribution<double> prices(0.00001, 90000);
    // Goes from empty books to well past the 25 levels that are written.
    std::uniform_int_distribution<int> depth(0, 40);
    std::uniform_int_distribution<std::uint64_t> counts;
    for (int round = 0; round < 200; ++round) {
        Orderbook book;
        for (int level = depth(random); level > 0; --level) {
            add_ask(book, prices(random), prices(random) / 1000, counts(random));
            // Prices are whole multiples of 1/128, so many are exact ties at the sixth decimal,
            // and the reciprocals give mostly tiny sizes.
            add_bid(book, std::ldexp(std::floor(prices(random) * 128), -7), 1 / prices(random),
                    counts(random) % 50);
        }
        ASSERT_EQ(Broadcast_Orderbook(book, &fixed_clock).payload(),
                  reference_payload(book, 1'700'000'000'123));
    }
}

// The writer's payload with the time field of `milliseconds`.
std::string written_payload(const OrderbookPayloadWriter& writer, long long milliseconds) {
    std::string payload;
    // The time is handed over as finished text, so the writer needs no clock, and the payload is
    // appended to what the string already holds.
    writer.append_payload(payload, std::to_string(milliseconds));
    return payload;
}

// Changes one side at random, as venues and their deltas do, and now and then in ways no venue
// does: a line whose price is not its key, zeros of both signs, numbers printf writes its own
// way, more levels than are written, a side emptied.
template <typename Side>
void change_at_random(Side& side, std::mt19937_64& random) {
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_int_distribution<int> tick(0, 40);
    // Only ten values, differing in the last digit, so a changed count often has the same length
    // and nearly the same text as the old one.
    std::uniform_int_distribution<std::uint64_t> times(1'700'000'000'000, 1'700'000'000'009);
    // 41 possible prices from 1000 to 1020 in steps of 0.5: few enough that inserts and erases
    // often hit a level that exists.
    const double price = 1000 + 0.5 * tick(random);
    const auto nth = [&](std::size_t index) {
        // The remainder needs a side that is not empty, so callers check empty() first.
        return std::next(side.begin(), static_cast<std::ptrdiff_t>(index % side.size()));
    };
    // The number of labels sets the weight: of 20 equally likely kinds, four insert or replace a
    // level, two erase one, three change a size, and the five without a label rewrite the whole
    // side.
    switch (kind(random)) {
        case 0:
        case 1:
        case 2:
        case 3:
            side[price] = {price, 0.001 * tick(random), times(random)};
            break;
        case 4:
        case 5:
            side.erase(price);
            break;
        case 6:
        case 7:
        case 8:
            if (!side.empty()) nth(random())->second.size = 0.25 * tick(random);
            break;
        case 9:
            if (!side.empty()) nth(random())->second.count = times(random);
            break;
        case 10:
            // Only the line's price changes, not its key. With tick 0 the value 1000.0000004
            // differs from 1000 but prints as the same 1000.000000.
            if (!side.empty()) nth(random())->second.price = 1000.0000004 + tick(random);
            break;
        case 11:
            // 0.0 and -0.0 compare equal but print as 0.000000 and -0.000000, so comparing sizes
            // with == is not enough to tell whether the text is still right.
            if (!side.empty()) nth(random())->second.size = tick(random) % 2 == 0 ? 0.0 : -0.0;
            break;
        case 12:
            // NaN is unequal even to itself, and 1e15 needs far more digits than the usual sizes.
            side[price] = {price, tick(random) % 2 == 0 ? 1e15 : std::nan(""), times(random)};
            break;
        case 13:
            // These prices lie above the 1000 to 1020 range, so they come last among asks but
            // first among bids, where they push the other levels out of the 25 that are written.
            for (int level = 0; level < 30; ++level) {
                const double many = 2000 + level;
                side[many] = {many, 1, 5};
            }
            break;
        case 14:
            side.clear();
            break;
        default:
            // A snapshot of the same prices: every size and time anew.
            for (auto& [key, line] : side) line = {key, 0.5 * tick(random), times(random)};
            break;
    }
}

TEST(OrderbookPayloadWriter, WritesWhatThePlainEncoderWritesThroughEveryChange) {
    std::mt19937_64 random(34);
    for (int round = 0; round < 40; ++round) {
        Orderbook book;
        // One writer lives through all 400 steps of a round, so text it keeps from earlier updates
        // has to follow each change. The reference is built anew from the book every time.
        OrderbookPayloadWriter writer;
        for (int step = 0; step < 400; ++step) {
            if (step % 2 == 0) {
                change_at_random(book.asks, random);
            } else {
                change_at_random(book.bids, random);
            }
            // Has to come before the payload is written, since the writer learns of changes to the
            // book only through this call.
            writer.update(book);
            ASSERT_EQ(written_payload(writer, 1'700'000'000'123),
                      reference_payload(book, 1'700'000'000'123))
                << "round " << round << ", step " << step;
        }
    }
}

TEST(OrderbookPayloadWriter, TellsItsOwnPayloadFromAnyOther) {
    Orderbook book;
    add_ask(book, 100.5, 2, 3);
    add_bid(book, 100, 4, 2);
    OrderbookPayloadWriter writer;
    writer.update(book);
    const std::string payload = written_payload(writer, 1'700'000'000'123);
    // The payload matches only together with the time text it was written with; the same levels
    // with another millisecond do not count as equal.
    EXPECT_TRUE(writer.is_payload(payload, "1700000000123"));
    EXPECT_FALSE(writer.is_payload(payload, "1700000000124"));
    for (std::size_t index = 0; index < payload.size(); ++index) {
        std::string other = payload;
        // Picks a replacement that differs from the current byte in every position, separators and
        // time digits included.
        other[index] = other[index] == '0' ? '1' : '0';
        EXPECT_FALSE(writer.is_payload(other, "1700000000123")) << index;
    }
    EXPECT_FALSE(writer.is_payload(payload + "0", "1700000000123"));
    // Even an empty book has two separators, so an empty payload cannot match, whatever the time.
    EXPECT_FALSE(writer.is_payload("", ""));
}

TEST(OrderbookPayloadWriter, AnEmptyBookIsTwoSeparators) {
    OrderbookPayloadWriter writer;
    // A book without levels still goes through update, and both sides come out empty around the
    // separators.
    writer.update(Orderbook());
    EXPECT_EQ(written_payload(writer, 7),
              "\x1D\x1D"
              "7");
}

TEST(OrderbookDecoder, EncodeThenDecodeGivesTheSameLevelsAndTheMillisecondOfEncoding) {
    std::mt19937_64 random(5);
    // Whole millionths from 0.000001 to 100000. Such values have at most six decimals, so the text
    // loses nothing and parsing gives back the identical double; that is why exact comparison
    // works below.
    std::uniform_int_distribution<std::int64_t> micros(1, 100'000'000'000);
    Orderbook book;
    // 25 levels is as many as the encoder writes, so none is cut off.
    for (int level = 0; level < 25; ++level) {
        const double ask = static_cast<double>(micros(random)) / 1e6;
        const double bid = static_cast<double>(micros(random)) / 1e6;
        add_ask(book, ask, static_cast<double>(micros(random)) / 1e6, level);
        add_bid(book, bid, level / 1e6, 1000 + level);
    }
    const Orderbook decoded = decode(Broadcast_Orderbook(book, &fixed_clock).payload());
    EXPECT_EQ(levels(decoded.asks), levels(book.asks));
    EXPECT_EQ(levels(decoded.bids), levels(book.bids));
    // The decoded time comes from the payload and has lost the part of the clock below a
    // millisecond.
    EXPECT_EQ(decoded.timestamp, time_point(std::chrono::milliseconds(1'700'000'000'123)));
}

TEST(OrderbookDecoder, TrailingLevelSeparatorIsIgnoredAndRepeatedPriceKeepsTheLast) {
    const Orderbook with = decode(
        "1\x1F"
        "2\x1F"
        "3\x1E\x1D"
        "5\x1F"
        "1\x1F"
        "1\x1E\x1D"
        "7");
    const Orderbook without = decode(
        "1\x1F"
        "2\x1F"
        "3\x1D"
        "5\x1F"
        "1\x1F"
        "1\x1D"
        "7");
    ASSERT_EQ(with.asks.size(), 1u);
    ASSERT_EQ(without.asks.size(), 1u);
    EXPECT_EQ(with.asks.at(1).count, without.asks.at(1).count);
    EXPECT_EQ(with.bids.at(5).size, without.bids.at(5).size);

    // "1" and "1.0" are different texts for the same key, so the second level replaces the first
    // instead of adding one.
    const Orderbook repeated = decode(
        "1\x1F"
        "2\x1F"
        "3\x1E"
        "1.0\x1F"
        "9\x1F"
        "4\x1D\x1D"
        "7");
    ASSERT_EQ(repeated.asks.size(), 1u);
    EXPECT_EQ(repeated.asks.at(1).size, 9);
    EXPECT_EQ(repeated.asks.at(1).count, 4u);
}

TEST(OrderbookDecoder, AddsToTheLevelsAlreadyHeld) {
    Orderbook held;
    add_ask(held, 50, 1, 1);
    add_bid(held, 10, 1, 1);
    Broadcast_Orderbook event(held, &fixed_clock);
    // parse does not clear the book first: ask 60 joins 50 and bid 9 joins 10, with the higher bid
    // still in front.
    event.parse(std::make_shared<RawEvent>(Broadcast_Orderbook::topic,
                                           "60\x1F"
                                           "2\x1F"
                                           "2\x1D"
                                           "9\x1F"
                                           "2\x1F"
                                           "2\x1D"
                                           "1"));
    EXPECT_EQ(event.orderbook.asks.size(), 2u);
    EXPECT_EQ(event.orderbook.bids.size(), 2u);
    EXPECT_EQ(event.orderbook.bids.begin()->first, 10);
}

TEST(OrderbookDecoder, WithoutTimeFieldStampsTheClockLess25Milliseconds) {
    // One \x1D ends the asks and no second one follows the bids, so there is no time to read and
    // the clock is used instead.
    const Orderbook decoded = decode(
        "\x1D"
        "100\x1F"
        "4\x1F"
        "2");
    EXPECT_TRUE(decoded.asks.empty());
    ASSERT_EQ(decoded.bids.size(), 1u);
    EXPECT_EQ(decoded.bids.at(100).size, 4);
    EXPECT_EQ(decoded.timestamp, fixed_clock() - std::chrono::milliseconds(25));
    // A second separator with nothing after it counts as no time field too.
    EXPECT_EQ(decode("\x1D\x1D").timestamp, fixed_clock() - std::chrono::milliseconds(25));
}

// The detail of a corrupted payload says where it broke: 2 for a payload without \x1D, 3 and 4 for
// an ask level with one or two fields, 5 and 6 for the same in a bid level. Numbers that do not
// convert leave as the standard library's own exceptions, named after the function that failed.
TEST(OrderbookDecoder, RejectsMalformedPayloadsAtTheirLocation) {
    enum class Failure { corrupted, invalid_argument, out_of_range };
    const struct {
        std::string payload;
        Failure failure;
        std::string detail;
    } cases[] = {
        {"", Failure::corrupted, "2"},
        {"1\x1F"
         "2\x1F"
         "3",
         Failure::corrupted, "2"},
        {"1\x1D", Failure::corrupted, "3"},
        {"1\x1F"
         "2\x1D",
         Failure::corrupted, "4"},
        {"1\x1F"
         "2\x1F"
         "3\x1E"
         "4\x1D",
         Failure::corrupted, "3"},
        {"\x1D"
         "1",
         Failure::corrupted, "5"},
        {"\x1D"
         "1\x1F"
         "2\x1D"
         "7",
         Failure::corrupted, "6"},
        {"x\x1F"
         "1\x1F"
         "1\x1D\x1D",
         Failure::invalid_argument, "stod"},
        {"x\x1D\x1D", Failure::corrupted, "3"},
        {"1\x1F\x1F"
         "1\x1D\x1D",
         Failure::invalid_argument, "stod"},
        {"1\x1F"
         "1e999\x1F"
         "1\x1D\x1D",
         Failure::out_of_range, "stod"},
        {"1\x1F"
         "1\x1F"
         "z\x1D\x1D",
         Failure::invalid_argument, "stoull"},
        {"1\x1F"
         "1\x1F\x1D\x1D",
         Failure::invalid_argument, "stoull"},
        {"1\x1F"
         "1\x1F"
         "99999999999999999999\x1D\x1D",
         Failure::out_of_range, "stoull"},
        {"\x1D\x1D"
         "soon",
         Failure::invalid_argument, "stoull"},
    };
    // In "x\x1D\x1D" the missing fields are reported although x is no number either, so the count
    // of fields is checked before the price is converted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        try {
            decode(c.payload);
            ADD_FAILURE() << "nothing thrown";
        } catch (const tavro::exception& e) {
            EXPECT_EQ(c.failure, Failure::corrupted);
            EXPECT_STREQ(e.what(), "Raw message payload corrupted");
            EXPECT_EQ(e.stacktrace,
                      std::vector<std::string>{"tavro::messaging::broadcast_orderbook::parse()::" +
                                               c.detail});
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.failure, Failure::invalid_argument);
            EXPECT_EQ(e.what(), c.detail);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.failure, Failure::out_of_range);
            EXPECT_EQ(e.what(), c.detail);
        }
    }
}

// Parsing writes straight into the book and does not roll back. Ask 1 and bid 9 are in place when
// the one-field level "8" throws, and the timestamp keeps its 5 seconds because it is not set
// until the levels have been read.
TEST(OrderbookDecoder, LevelsReadBeforeAFailureStayAndTheTimestampIsNotSet) {
    const time_point before = time_point(std::chrono::seconds(5));
    Orderbook held;
    held.timestamp = before;
    Broadcast_Orderbook event(held, &fixed_clock);
    EXPECT_THROW(event.parse(std::make_shared<RawEvent>(Broadcast_Orderbook::topic,
                                                        "1\x1F"
                                                        "2\x1F"
                                                        "3\x1D"
                                                        "9\x1F"
                                                        "1\x1F"
                                                        "1\x1E"
                                                        "8\x1D"
                                                        "5")),
                 tavro::exception);
    EXPECT_EQ(event.orderbook.asks.size(), 1u);
    EXPECT_EQ(event.orderbook.bids.size(), 1u);
    EXPECT_EQ(event.orderbook.timestamp, before);
}

}  // namespace
