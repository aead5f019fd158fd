#include "adapters/bybit/position_records.hpp"

#include <cmath>
#include <limits>

#include "adapters/bybit/venue_reply.hpp"
#include "adapters/error_context.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

// The number under `key` when it is a string, `when_empty` for the empty string.
std::optional<double> amount_member(object& element, std::string_view key, Sign sign,
                                    double when_empty) {
    const auto text = string_member(element, key);
    if (!text) return std::nullopt;
    if (text->empty()) return when_empty;
    return number_of(key, *text, sign);
}

PositionRecord read_record(object& element, std::string_view symbol) {
    PositionRecord record;
    record.symbol = symbol;
    const auto size = string_member(element, "size");
    if (!size) {
        throw tavro::exception(
            "Field \"size\" is required but not found in position packet of " + record.symbol, "");
    }
    // The venue writes the size unsigned and the direction in "side".
    record.size = number_of("size", *size, Sign::not_negative);
    const auto side = string_member(element, "side");
    if (side && *side == "Sell") record.size = positive_zero(-record.size);
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    record.liquidation_price = amount_member(element, "liqPrice", Sign::not_negative, NaN);
    record.unrealised_profit = amount_member(element, "unrealisedPnl", Sign::any, NaN);
    record.entry_price = amount_member(element, "avgPrice", Sign::not_negative, 0.0);
    return record;
}

}  // namespace

PositionList read_positions(std::string_view text) {
    try {
        PositionList list;
        Reply reply(text);
        auto result = reply.result();
        simdjson::ondemand::array elements;
        if (!result || result->find_field_unordered("list").get_array().get(elements)) return list;
        bool every_element_read = true;
        for (auto element : elements) {
            object listed;
            std::optional<std::string_view> symbol;
            if (!element.get_object().get(listed)) symbol = string_member(listed, "symbol");
            if (!symbol) {
                every_element_read = false;
                continue;
            }
            list.records.push_back(read_record(listed, *symbol));
        }
        const auto cursor = string_member(*result, "nextPageCursor");
        list.whole = every_element_read && (!cursor || cursor->empty());
        return list;
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_positions()");
    }
}

PositionRecord flat_position(const std::string& symbol) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    return {symbol, 0.0, NaN, 0.0, 0.0};
}

bool is_open_size(double size) { return std::round(size * 1e8) != 0; }

void track_open_positions(std::set<std::string>& open, const std::vector<PositionRecord>& records) {
    for (const PositionRecord& record : records) {
        if (is_open_size(record.size)) {
            open.insert(record.symbol);
        } else {
            open.erase(record.symbol);
        }
    }
}

}  // namespace tavro::adapters::bybit
