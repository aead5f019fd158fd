#include "adapters/bybit/exact_book_frame.hpp"

#include <optional>

#include "adapters/exact_layout.hpp"

namespace tavro::adapters::bybit {

namespace {

std::optional<BookFrameType> type_of(ExactLayout& layout) {
    if (layout.take(R"(snapshot")")) return BookFrameType::snapshot;
    if (layout.take(R"(delta")")) return BookFrameType::delta;
    return std::nullopt;
}

}  // namespace

bool read_exact_book_frame(std::string_view text, PublicFrame& frame) {
    ExactLayout layout(text);
    if (!layout.take(R"({"topic":"orderbook)")) return false;
    const auto topic = layout.plain_string_rest();
    if (!topic || !layout.take(R"(,"type":")")) return false;
    const auto type = type_of(layout);
    if (!type || !layout.take(R"(,"ts":)")) return false;
    const auto ts = layout.whole_number();
    if (!ts || !layout.take(R"(,"data":{"s":")")) return false;
    const auto symbol = layout.plain_string_rest();
    if (!symbol || !layout.take(R"(,"b":[)") ||
        !layout.levels_rest(frame.book.bids, &ExactLayout::decimal_in_string) ||
        !layout.take(R"(,"a":[)") ||
        !layout.levels_rest(frame.book.asks, &ExactLayout::decimal_in_string) ||
        !layout.take(R"(,"u":)") || !layout.whole_number() || !layout.take(R"(,"seq":)") ||
        !layout.whole_number() || !layout.take(R"(},"cts":)") || !layout.whole_number() ||
        !layout.take('}') || !layout.at_end()) {
        return false;
    }
    frame.topic.assign("orderbook").append(*topic);
    frame.book.type = *type;
    frame.book.ts = *ts;
    frame.book.symbol = *symbol;
    frame.kind = PublicFrameKind::book;
    return true;
}

}  // namespace tavro::adapters::bybit
