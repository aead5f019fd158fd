// The order queries of the local Bybit venue, answered from its matching engine's state.
#include <algorithm>
#include <charconv>
#include <functional>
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
    std::vector<BybitOrderRecord> orders = trading->orders();
    std::reverse(orders.begin(), orders.end());
    std::vector<Json> records;
    std::size_t ended = 0;
    for (const BybitOrderRecord& order : orders) {
        if (order.category != category) continue;
        // The realtime list keeps only the latest ended orders, whoever asks.
        if (!history && !live(order) && ++ended > ENDED_ORDERS_KEPT) continue;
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

    std::vector<BybitExecution> fills = trading->executions();
    std::reverse(fills.begin(), fills.end());
    std::vector<Json> records;
    for (const BybitExecution& fill : fills) {
        if (fill.category != category ||
            !selection.takes(fill.order_id, fill.order_link_id, fill.symbol)) {
            continue;
        }
        records.push_back(bybit_execution_record(fill));
    }
    return success(page_of(category, records, *paging), now);
}

}  // namespace tavro::test
