#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/orderbook.hpp"
#include "ipn/orderbook_codec.hpp"

namespace tavro::ipn::adapters {

// The Broadcast_Orderbook payload of a book that changes a few levels at a time. The writer
// keeps the text of each side as it wrote it last, with the numbers each field came from, and
// writes again only the numbers that changed: a book that did not change costs one walk over its
// first levels. The bytes are those of Broadcast_Orderbook::payload.
class OrderbookPayloadWriter {
public:
    OrderbookPayloadWriter();
    ~OrderbookPayloadWriter();
    OrderbookPayloadWriter(const OrderbookPayloadWriter&) = delete;
    OrderbookPayloadWriter& operator=(const OrderbookPayloadWriter&) = delete;

    // Brings the text up to date with the first MAX_LEVELS levels of each side of `book`; false
    // when both sides stood as written, so that the text is the one of the last update.
    bool update(const Orderbook& book);
    // Whether `payload` is the payload of the book as last updated with the time field `time`.
    bool is_payload(std::string_view payload, std::string_view time) const;
    // Appends that payload to `out`: the asks, 0x1D, the bids, 0x1D, the time field.
    void append_payload(std::string& out, std::string_view time) const;

    // One level as written: the key and the line it came from, and where its three fields
    // stand in the text of its side.
    struct Level {
        double key;
        Orderbook::line line;
        std::uint32_t start;
        std::uint16_t price_length;
        std::uint16_t size_length;
        std::uint16_t count_length;
    };

    // A run of bytes that grows without first clearing what it adds.
    class Text {
    public:
        const char* data() const { return bytes.get(); }
        std::size_t size() const { return length; }
        std::string_view view() const { return std::string_view(bytes.get(), length); }
        // Where the next `more` bytes go; `grow_to` then takes in what was written there. Past
        // the room asked for, SLACK bytes more may be written and read.
        char* room(std::size_t more) {
            if (length + more + SLACK > capacity) grow(more);
            return bytes.get() + length;
        }
        void grow_to(const char* end) { length = static_cast<std::size_t>(end - bytes.get()); }
        void clear() { length = 0; }

        static constexpr std::size_t SLACK = 32;

    private:
        void grow(std::size_t more);

        std::unique_ptr<char[]> bytes;
        std::size_t length = 0;
        std::size_t capacity = 0;
    };

private:
    // The levels of one side as written, best first.
    struct Levels {
        std::array<Level, Broadcast_Orderbook::MAX_LEVELS> items;
        std::size_t count = 0;
    };

    // One side: its text and levels as written, and the room the next writing goes to; the two
    // change places after each writing.
    struct Side {
        Text texts[2];
        Levels levels[2];
        std::size_t written = 0;

        const Text& text() const { return texts[written]; }
    };

    template <typename Map>
    static bool update_side(const Map& map, Side& side);

    Side asks;
    Side bids;
};

}  // namespace tavro::ipn::adapters
