#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/order_query_replies.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

// The most pages of one list read in one round: Bybit keeps 500 recently ended orders, 10 pages.
constexpr int MOST_PAGES = 10;
constexpr char ORDERS_PER_PAGE[] = "50";
constexpr char FILLS_PER_PAGE[] = "100";
// Below this a quantity still to be accounted for by fills is a rounding of the sums.
constexpr double QUANTITY_TOLERANCE = 1e-9;

std::string category_of(const Instrument& instrument) {
    switch (instrument.contract_type) {
        case ContractType::linear:
            return "linear";
        case ContractType::inverse:
            return "inverse";
        case ContractType::spot:
            return "spot";
        default:
            return "";
    }
}

statistics::Trade trade_of(const bybit::Execution& fill, Letter letter) {
    statistics::Trade trade;
    trade.changed = true;
    trade.exchange = Exchange::bybit;
    trade.id = fill.trade_id;
    trade.letter = letter;
    trade.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(fill.time));
    trade.external_order_id = fill.venue_order_id;
    trade.internal_order_id = fill.client_order_id;
    trade.symbol = fill.symbol;
    trade.fee.value = fill.fee;
    trade.amount.value = fill.quantity;
    trade.price.value = fill.price;
    trade.side = static_cast<std::int32_t>(fill.buy ? OrderSide::buy : OrderSide::sell);
    trade.market_role = static_cast<std::int32_t>(fill.market_role);
    return trade;
}

}  // namespace

OrderAnswers BybitServer::ask_about_orders(const std::vector<OrderQuery>& queries) {
    // By category and symbol: the client ids asked.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> groups;
    for (const OrderQuery& query : queries) {
        if (!query.instrument) continue;
        const std::string category = category_of(*query.instrument);
        if (category.empty()) continue;
        groups[{category, query.instrument->ticker}].insert(query.internal_order_id.value);
    }
    OrderAnswers answers;
    for (const auto& [market, asked] : groups) {
        try {
            OrderAnswers group = ask_about_orders_of(market.first, market.second, asked);
            answers.found.merge(group.found);
            answers.unknown.merge(group.unknown);
        } catch (const std::exception& e) {
            // The group's orders are asked again after the pause.
            console::exception(e, "tavro::adapters::BybitServer::ask_about_orders()");
        }
    }
    return answers;
}

OrderAnswers BybitServer::ask_about_orders_of(const std::string& category,
                                              const std::string& symbol,
                                              std::set<std::string> asked) {
    OrderAnswers answers;
    const auto take = [&](const bybit::OrderListPage& page) {
        for (const auto& [id, record] : page.records) {
            if (asked.erase(id) != 0) answers.found.insert_or_assign(id, record);
        }
        for (const auto& id : page.malformed) {
            if (asked.erase(id) == 0) continue;
            console::log("[Bybit] The venue's record of order \"" + id +
                         "\" is malformed: the order is asked about again later");
        }
    };
    // The open orders, then those ended lately.
    for (const char* open_only : {"0", "1"}) {
        std::string cursor;
        for (int page = 0; page < MOST_PAGES && !asked.empty(); ++page) {
            http::Parameters parameters{{"category", category},
                                        {"symbol", symbol},
                                        {"openOnly", open_only},
                                        {"limit", ORDERS_PER_PAGE}};
            if (!cursor.empty()) parameters["cursor"] = cursor;
            const bybit::OrderListPage read =
                bybit::read_order_list(http_get("/v5/order/realtime", parameters, true));
            take(read);
            cursor = read.next_cursor;
            if (cursor.empty()) break;
        }
    }
    // Each order neither list holds, by the client id it was sent with: older records are in the
    // history only.
    for (const std::string& id : std::set<std::string>(asked)) {
        const http::Parameters parameters{
            {"category", category}, {"symbol", symbol}, {"orderLinkId", id}};
        bybit::OrderListPage read =
            bybit::read_order_list(http_get("/v5/order/realtime", parameters, true));
        if (read.records.empty() && read.malformed.empty()) {
            read = bybit::read_order_list(http_get("/v5/order/history", parameters, true));
        }
        const bool listed = read.records.contains(id) || read.malformed.contains(id);
        take(read);
        if (!listed) answers.unknown.insert(id);
    }
    hand_fills_of(category, symbol, answers);
    return answers;
}

// The fills of the answered orders, newest first, until every filled quantity is accounted for.
void BybitServer::hand_fills_of(const std::string& category, const std::string& symbol,
                                const OrderAnswers& answers) {
    std::map<std::string, double> unaccounted;
    for (const auto& [id, record] : answers.found) {
        if (record.filled_quantity > 0) unaccounted[id] = record.filled_quantity;
    }
    std::vector<statistics::Trade> trades;
    const Letter current_letter = letter.get();
    std::string cursor;
    for (int page = 0; page < MOST_PAGES && !unaccounted.empty(); ++page) {
        http::Parameters parameters{
            {"category", category}, {"symbol", symbol}, {"limit", FILLS_PER_PAGE}};
        if (!cursor.empty()) parameters["cursor"] = cursor;
        const bybit::ExecutionPage read =
            bybit::read_executions(http_get("/v5/execution/list", parameters, true));
        if (read.malformed > 0) {
            console::log("[Bybit] " + std::to_string(read.malformed) +
                         " malformed fills left out of the execution list");
        }
        for (const bybit::Execution& fill : read.fills) {
            if (!answers.found.contains(fill.client_order_id)) continue;
            trades.push_back(trade_of(fill, current_letter));
            const auto left = unaccounted.find(fill.client_order_id);
            if (left == unaccounted.end()) continue;
            left->second -= fill.quantity;
            if (left->second < QUANTITY_TOLERANCE) unaccounted.erase(left);
        }
        cursor = read.next_cursor;
        if (cursor.empty()) break;
    }
    // Oldest first, as they were made; the core reports each once.
    for (auto trade = trades.rbegin(); trade != trades.rend(); ++trade) {
        notify_order_trade(std::move(*trade));
    }
}

}  // namespace tavro::adapters
