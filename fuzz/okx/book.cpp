// Order-book frames ("books5", "bbo-tbt") on the public connection: whatever they hold, the book
// keeps its invariants, and a book built from a frame, encoded for the IPN and read back, gives
// the same levels to the wire's six decimals. A push the exact layout's reading takes leaves, to
// the bit, the book the dispatcher's parsed reading leaves of the same text after a blank.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapters/okx/exact_books5.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "okx/okx_fuzz_adapter.hpp"

namespace {

using tavro::Orderbook;
using tavro::fuzz::require;
using Event = tavro::ipn::adapters::Broadcast_Orderbook;

// The number as the wire writes it and a reader takes it back.
double on_the_wire(double number) {
    std::string text;
    tavro::ipn::append_fixed(text, number);
    return std::stod(text);
}

// The first levels the payload carries, keyed by their wire prices; of two levels that the wire
// cannot tell apart the later stands, as a reader of the payload keeps it.
template <typename Side>
std::map<double, Orderbook::line> expected_side(const Side& side) {
    std::map<double, Orderbook::line> levels;
    auto level = side.begin();
    for (std::size_t count = 0; level != side.end() && count < Event::MAX_LEVELS;
         ++level, ++count) {
        const double price = on_the_wire(level->second.price);
        levels[price] =
            Orderbook::line{price, on_the_wire(level->second.size), level->second.count};
    }
    return levels;
}

template <typename Read, typename Expected>
void require_same_levels(const Read& read, const Expected& expected) {
    require(read.size() == expected.size(), "the book read back has another number of levels");
    for (const auto& [price, level] : read) {
        const auto wanted = expected.find(price);
        require(wanted != expected.end(), "the book read back has a level at another price");
        require(level.size == wanted->second.size && level.count == wanted->second.count,
                "the book read back has a level of another size or time");
    }
}

// The payload without the time of its encoding.
std::string levels_of(const std::string& payload) {
    return payload.substr(0, payload.rfind('\x1D'));
}

bool is_sendable(const Orderbook& book) {
    return !book.asks.empty() && book.asks.begin()->second.price > 0 && !book.bids.empty() &&
           book.bids.begin()->second.price > 0;
}

// The adapter's book to the bit, with its time and the levels it last sent.
std::string book_bits(tavro::adapters::OkxServer& adapter) {
    std::lock_guard lock(adapter.orderbook_mutex);
    std::string bits;
    const auto append = [&bits](const auto& side) {
        for (const auto& [price, line] : side) {
            bits += std::to_string(std::bit_cast<std::uint64_t>(price)) + ':' +
                    std::to_string(std::bit_cast<std::uint64_t>(line.size)) + ':' +
                    std::to_string(line.count) + ' ';
        }
        bits += '|';
    };
    append(adapter.orderbook.asks);
    append(adapter.orderbook.bids);
    return bits + std::to_string(adapter.orderbook.timestamp.time_since_epoch().count()) + '|' +
           levels_of(adapter.last_orderbook_payload);
}

void require_exact_books5_as_parsed(tavro::adapters::OkxServer& adapter, std::string_view text) {
    tavro::adapters::okx::BookSnapshot snapshot;
    if (!tavro::adapters::okx::read_exact_books5(text, snapshot)) return;
    const std::string taken = book_bits(adapter);
    bool parsed = false;
    tavro::fuzz::okx::only_frame_errors([&] {
        adapter.wss_message(" " + std::string(text), true);
        parsed = true;
    });
    require(parsed && book_bits(adapter) == taken,
            "the exact layout applied a books5 push apart from the dispatcher");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    auto& adapter = okx::adapter();
    bool handled = false;
    okx::only_frame_errors([&] {
        adapter.wss_message(std::string(text_of(data, size)), true);
        handled = true;
    });
    okx::check_state(adapter);
    if (handled) require_exact_books5_as_parsed(adapter, text_of(data, size));

    Orderbook book;
    std::string sent;
    {
        std::lock_guard lock(adapter.orderbook_mutex);
        book = adapter.orderbook;
        sent = adapter.last_orderbook_payload;
    }
    const std::string payload = Event(book).payload();
    Event read;
    read.parse(std::make_shared<tavro::ipn::RawEvent>(Event::topic, payload));
    require_same_levels(read.orderbook.asks, expected_side(book.asks));
    std::map<double, Orderbook::line> bids_read(read.orderbook.bids.begin(),
                                                read.orderbook.bids.end());
    require_same_levels(bids_read, expected_side(book.bids));
    // A frame handled whole leaves the book its last broadcast showed.
    if (handled && is_sendable(book)) {
        require(levels_of(sent) == levels_of(payload), "the broadcast book is not the book held");
    }
    return 0;
}
