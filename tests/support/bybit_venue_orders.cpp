// The order queries of the local Bybit venue, answered from its matching engine's state.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/bybit_venue_protocol.hpp"
#include "support/bybit_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// Bybit keeps this many ended orders in the realtime list.
constexpr std::size_t ENDED_ORDERS_KEPT = 500;
constexpr std::int64_t DAY_MILLISECONDS = 24 * 60 * 60 * 1000;
// The longest time window of the history and of the fills.
constexpr std::int64_t WINDOW_MILLISECONDS = 7 * DAY_MILLISECONDS;

bool live(const BybitOrderRecord& record) {
    return record.order_status == "New" || record.order_status == "PartiallyFilled";
}

std::optional<std::size_t> whole_number(const std::string& text) {
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// The paging of a list, read from "limit" and "cursor" (the offset of the next page).
struct Paging {
    std::size_t offset = 0;
    std::size_t limit = 0;
};

std::optional<Paging> paging_of(const std::string& query, std::size_t largest, std::size_t usual) {
    Paging paging{0, usual};
    const std::string limit = query_parameter(query, "limit");
    if (!limit.empty()) {
        const auto number = whole_number(limit);
        if (!number || *number < 1 || *number > largest) return std::nullopt;
        paging.limit = *number;
    }
    const std::string cursor = query_parameter(query, "cursor");
    if (!cursor.empty()) {
        const auto number = whole_number(cursor);
        if (!number) return std::nullopt;
        paging.offset = *number;
    }
    return paging;
}

// The times a query lists, from "startTime" and "endTime" (milliseconds) as Bybit reads them:
// the last 7 days without either, 7 days from the one given, and at most 7 days between both.
struct TimeWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool holds(const std::string& time) const {
        const auto number = whole_number(time);
        return number && static_cast<std::int64_t>(*number) >= start &&
               static_cast<std::int64_t>(*number) <= end;
    }
};

std::optional<TimeWindow> time_window_of(const std::string& query, std::int64_t now) {
    std::optional<std::int64_t> times[2];
    const char* keys[] = {"startTime", "endTime"};
    for (int index = 0; index < 2; ++index) {
        const std::string text = query_parameter(query, keys[index]);
        if (text.empty()) continue;
        const auto number = whole_number(text);
        if (!number || *number > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        times[index] = static_cast<std::int64_t>(*number);
    }
    const auto& [start, end] = times;
    if (start && end) {
        if (*end < *start || *end - *start > WINDOW_MILLISECONDS) return std::nullopt;
        return TimeWindow{*start, *end};
    }
    if (start) return TimeWindow{*start, *start + WINDOW_MILLISECONDS};
    if (end) return TimeWindow{*end - WINDOW_MILLISECONDS, *end};
    return TimeWindow{now - WINDOW_MILLISECONDS, now};
}

// The history keeps an order that ended without a fill for a day only.
bool kept_in_history(const BybitOrderRecord& order, std::int64_t now) {
    const bool unfilled_end =
        (order.order_status == "Cancelled" || order.order_status == "Rejected" ||
         order.order_status == "Deactivated") &&
        number_or_zero(order.cum_exec_qty) == 0;
    const auto updated = whole_number(order.updated_time);
    return !unfilled_end ||
           (updated && now - static_cast<std::int64_t>(*updated) <= DAY_MILLISECONDS);
}

// One page of `records` (newest first) and the cursor of the next.
Json page_of(const std::string& category, const std::vector<Json>& records, const Paging& paging) {
    const std::size_t from = std::min(paging.offset, records.size());
    const std::size_t to = std::min(from + paging.limit, records.size());
    return listed_result(category, std::vector<Json>(records.begin() + from, records.begin() + to),
                         to < records.size() ? std::to_string(to) : "");
}

// What selects the records of a query: "orderId", else "orderLinkId", else "symbol".
struct Selection {
    std::string order_id;
    std::string order_link_id;
    std::string symbol;

    bool by_id() const { return !order_id.empty() || !order_link_id.empty(); }
    bool takes(const std::string& id, const std::string& link_id, const std::string& of) const {
        if (!order_id.empty()) return id == order_id;
        if (!order_link_id.empty()) return link_id == order_link_id;
        return symbol.empty() || of == symbol;
    }
};

Selection selection_of(const std::string& query) {
    return {query_parameter(query, "orderId"), query_parameter(query, "orderLinkId"),
            query_parameter(query, "symbol")};
}

RestReply refusal(const std::string& message, std::int64_t now) {
    return RestReply::raw(
        200, bybit_envelope(BybitVenue::PARAMETER_ERROR, message, Json::object().dump(), now));
}

// Why the venue refuses a list query of `category` and `selection`: a category it has not, or a
// symbol it does not list in it; nothing when it takes the query.
std::optional<std::string> target_refusal(const BybitTrading& trading, const std::string& category,
                                          const Selection& selection) {
    if (category != "linear" && category != "inverse" && category != "spot") {
        return "params error: category is invalid";
    }
    if (!selection.symbol.empty() && !trading.lists(category, selection.symbol)) {
        return "params error: symbol invalid";
    }
    return std::nullopt;
}

RestReply success(const Json& result, std::int64_t now) {
    return RestReply::raw(200, bybit_envelope(0, "OK", result.dump(), now));
}

}  // namespace

RestReply BybitProtocol::order_list_reply(const RestRequest& request, std::int64_t now) const {
    const std::string category = query_parameter(request.query, "category");
    const Selection selection = selection_of(request.query);
    if (const auto refused = target_refusal(*trading, category, selection)) {
        return refusal(*refused, now);
    }
    if (category != "spot" && !selection.by_id() && selection.symbol.empty()) {
        return refusal("params error: symbol, baseCoin or settleCoin is required", now);
    }
    const std::string open_only = query_parameter(request.query, "openOnly");
    if (!open_only.empty() && open_only != "0" && open_only != "1") {
        return refusal("params error: openOnly invalid", now);
    }
    const auto paging = paging_of(request.query, 50, 20);
    if (!paging) return refusal("params error: limit or cursor invalid", now);

    const bool history = request.path == "/v5/order/history";
    const auto window = time_window_of(request.query, now);
    if (history && !window) return refusal("params error: startTime or endTime invalid", now);
    std::vector<BybitOrderRecord> orders = trading->orders();
    std::reverse(orders.begin(), orders.end());
    std::vector<Json> records;
    std::size_t ended = 0;
    for (const BybitOrderRecord& order : orders) {
        if (order.category != category) continue;
        // The realtime list keeps only the latest ended orders, whoever asks.
        if (!history && !live(order) && ++ended > ENDED_ORDERS_KEPT) continue;
        if (history && (!window->holds(order.created_time) || !kept_in_history(order, now))) {
            continue;
        }
        if (!selection.takes(order.order_id, order.order_link_id, order.symbol)) continue;
        if (!history && !selection.by_id() && live(order) != (open_only != "1")) continue;
        records.push_back(bybit_order_record(order));
    }
    return success(page_of(category, records, *paging), now);
}

RestReply BybitProtocol::execution_list_reply(const RestRequest& request, std::int64_t now) const {
    const std::string category = query_parameter(request.query, "category");
    const Selection selection = selection_of(request.query);
    if (const auto refused = target_refusal(*trading, category, selection)) {
        return refusal(*refused, now);
    }
    const auto paging = paging_of(request.query, 100, 50);
    if (!paging) return refusal("params error: limit or cursor invalid", now);
    const auto window = time_window_of(request.query, now);
    if (!window) return refusal("params error: startTime or endTime invalid", now);

    std::vector<BybitExecution> fills = trading->executions();
    std::reverse(fills.begin(), fills.end());
    std::vector<Json> records;
    for (const BybitExecution& fill : fills) {
        if (fill.category != category || !window->holds(fill.exec_time) ||
            !selection.takes(fill.order_id, fill.order_link_id, fill.symbol)) {
            continue;
        }
        records.push_back(bybit_execution_record(fill));
    }
    return success(page_of(category, records, *paging), now);
}

}  // namespace tavro::test
