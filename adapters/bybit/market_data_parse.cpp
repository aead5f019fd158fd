#include "adapters/bybit/market_data_parse.hpp"

#include <exception>

#include "adapters/bybit/exact_book_frame.hpp"
#include "adapters/bybit/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

// False for a "type" other than "snapshot" and "delta".
bool read_book(object& root, BookUpdate& book) {
    std::string_view type;
    if (root.find_field_unordered("type").get_string().get(type)) return false;
    if (type == "snapshot") {
        book.type = BookFrameType::snapshot;
    } else if (type == "delta") {
        book.type = BookFrameType::delta;
    } else {
        return false;
    }
    if (const auto error = root.find_field_unordered("ts").get_uint64().get(book.ts)) {
        unreadable("ts", error);
    }
    object data;
    if (const auto error = root.find_field_unordered("data").get_object().get(data)) {
        unreadable("data", error);
    }
    std::string_view symbol;
    if (const auto error = data.find_field_unordered("s").get_string().get(symbol)) {
        unreadable("data.s", error);
    }
    book.symbol = symbol;
    // The venue writes the bids first.
    read_book_side(data, "b", "data.b", book.bids);
    read_book_side(data, "a", "data.a", book.asks);
    return true;
}

// False when the frame names no symbol.
bool read_ticker(object& root, TickerPrices& ticker) {
    object data;
    const auto error = root.find_field_unordered("data").get_object().get(data);
    if (error == simdjson::NO_SUCH_FIELD) return false;
    if (error) unreadable("data", error);
    const auto symbol = string_member(data, "symbol");
    if (!symbol) return false;
    ticker.symbol = *symbol;
    const auto price = [&data](std::string_view key) -> std::optional<double> {
        const auto text = string_member(data, key);
        if (!text || text->empty()) return std::nullopt;
        return number_of(key, *text, Sign::not_negative);
    };
    ticker.index_price = price("indexPrice");
    ticker.mark_price = price("markPrice");
    ticker.last_price = price("lastPrice");
    ticker.high_price_24h = price("highPrice24h");
    ticker.low_price_24h = price("lowPrice24h");
    return true;
}

void read_frame(std::string_view text, PublicFrame& frame) {
    VenueFrame opened(text);
    if (opened.error != simdjson::SUCCESS) {
        throw tavro::exception(
            std::string("The frame is not JSON: ") + simdjson::error_message(opened.error), "");
    }
    object root;
    if (opened.document.get_object().get(root)) {
        throw tavro::exception("The frame is no JSON object", "");
    }
    const auto topic = string_member(root, "topic");
    if (!topic) return;
    frame.topic = *topic;
    if (frame.topic.starts_with("orderbook")) {
        if (read_book(root, frame.book)) frame.kind = PublicFrameKind::book;
    } else if (frame.topic.starts_with("tickers")) {
        if (read_ticker(root, frame.ticker)) frame.kind = PublicFrameKind::ticker;
    }
}

}  // namespace

void read_public_frame(std::string_view text, PublicFrame& frame) {
    if (read_exact_book_frame(text, frame)) return;
    read_parsed_public_frame(text, frame);
}

void read_parsed_public_frame(std::string_view text, PublicFrame& frame) {
    frame.kind = PublicFrameKind::other;
    try {
        read_frame(text, frame);
    } catch (const std::exception& e) {
        frame.kind = PublicFrameKind::other;
        throw tavro::exception(e.what(), std::string(text),
                               "tavro::adapters::bybit::read_public_frame()");
    }
}

}  // namespace tavro::adapters::bybit
