#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/order_query_replies.hpp"
#include "adapters/bybit/venue_reply.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

using time_point = std::chrono::system_clock::time_point;

// The most pages of one list read in one round: Bybit keeps 500 recently ended orders, 10 pages.
constexpr int MOST_PAGES = 10;
// The largest pages Bybit gives.
constexpr char ORDERS_PER_PAGE[] = "50";
constexpr char FILLS_PER_PAGE[] = "100";
// Below this a quantity still to be accounted for by fills is a rounding of the sums.
constexpr double QUANTITY_TOLERANCE = 1e-9;
// The venue takes a signed request only while the two clocks agree within its receive window:
// an order it made from a placement is stamped no earlier than this before the placement was
// sent.
constexpr std::chrono::seconds CLOCK_AGREEMENT{5};
// Bybit counts its API rate limit over a rolling second.
constexpr std::chrono::seconds RATE_LIMIT_WINDOW{1};

const char* const ASKER_CONTEXT = "tavro::adapters::BybitServer::ask_about_orders()";

// Bybit names its categories as the contract types are named; a pool or an undefined type has
// none.
std::string category_of(const Instrument& instrument) {
    const ContractType type = instrument.contract_type;
    if (type == ContractType::pool || type == ContractType::undefined) return "";
    return ContractTypeHelper::code_to_str(type);
}

statistics::Trade trade_of(const bybit::Execution& fill, Letter letter) {
    statistics::Trade trade;
    trade.changed = true;
    trade.exchange = Exchange::bybit;
    trade.id = fill.trade_id;
    trade.letter = letter;
    trade.timestamp = time_point(std::chrono::milliseconds(fill.time));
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

using Get = std::function<std::string(const std::string& path, const http::Parameters&)>;

// The questions of one round about the orders of one symbol: the lists of its open and lately
// ended orders, read newest first only as far back as the orders still asked about were sent;
// each order neither list holds, by the client id it was sent with; then the fills of the orders
// found. Any request that fails ends the questions with its error.
class SymbolQuestions {
public:
    SymbolQuestions(Get get, std::string category, std::string symbol,
                    std::map<std::string, time_point> asked)
        : get(std::move(get)),
          category(std::move(category)),
          symbol(std::move(symbol)),
          asked(std::move(asked)) {}

    OrderAnswers ask(Letter letter) {
        read_list("0");
        read_list("1");
        look_up_by_client_id();
        read_fills(letter);
        return std::move(answers);
    }

private:
    void take(const bybit::OrderListPage& page) {
        for (const auto& [id, record] : page.records) {
            if (asked.erase(id) != 0) answers.found.insert_or_assign(id, record);
        }
        for (const auto& id : page.malformed) {
            if (asked.erase(id) == 0) continue;
            console::log("[Bybit] The venue's record of order \"" + id +
                         "\" is malformed: the order is asked about again later");
        }
    }

    // The earliest time an order still asked about may carry as made at the venue.
    time_point earliest_asked() const {
        time_point earliest = time_point::max();
        for (const auto& [id, sent] : asked) earliest = std::min(earliest, sent);
        return earliest - CLOCK_AGREEMENT;
    }

    // The open orders for "0", the lately ended ones for "1".
    void read_list(const char* open_only) {
        std::string cursor;
        for (int page = 0; page < MOST_PAGES && !asked.empty(); ++page) {
            http::Parameters parameters{{"category", category},
                                        {"symbol", symbol},
                                        {"openOnly", open_only},
                                        {"limit", ORDERS_PER_PAGE}};
            if (!cursor.empty()) parameters["cursor"] = cursor;
            const bybit::OrderListPage read =
                bybit::read_order_list(get("/v5/order/realtime", parameters));
            take(read);
            cursor = read.next_cursor;
            // The pages after one made before every order still asked about cannot hold them.
            if (cursor.empty() ||
                (read.earliest_created && *read.earliest_created < earliest_asked())) {
                return;
            }
        }
    }

    // By client id the venue finds an order whatever its state, older ended ones in the history
    // only; an order neither holds is unknown to it.
    void look_up_by_client_id() {
        for (const auto& [id, sent] : std::map<std::string, time_point>(asked)) {
            const http::Parameters parameters{
                {"category", category}, {"symbol", symbol}, {"orderLinkId", id}};
            bybit::OrderListPage read =
                bybit::read_order_list(get("/v5/order/realtime", parameters));
            if (read.records.empty() && read.malformed.empty()) {
                read = bybit::read_order_list(get("/v5/order/history", parameters));
            }
            const bool listed = read.records.contains(id) || read.malformed.contains(id);
            take(read);
            if (!listed) answers.unknown.insert(id);
        }
    }

    // The fills of the orders found, newest first, until every filled quantity is accounted for;
    // handed over oldest first, as they were made.
    void read_fills(Letter letter) {
        std::map<std::string, double> unaccounted;
        for (const auto& [id, record] : answers.found) {
            if (record.filled_quantity > 0) unaccounted[id] = record.filled_quantity;
        }
        std::vector<statistics::Trade> trades;
        std::string cursor;
        for (int page = 0; page < MOST_PAGES && !unaccounted.empty(); ++page) {
            http::Parameters parameters{
                {"category", category}, {"symbol", symbol}, {"limit", FILLS_PER_PAGE}};
            if (!cursor.empty()) parameters["cursor"] = cursor;
            const bybit::ExecutionPage read =
                bybit::read_executions(get("/v5/execution/list", parameters));
            if (read.malformed > 0) {
                console::log("[Bybit] " + std::to_string(read.malformed) +
                             " malformed fills left out of the execution list");
            }
            for (const bybit::Execution& fill : read.fills) {
                if (!answers.found.contains(fill.client_order_id)) continue;
                trades.push_back(trade_of(fill, letter));
                const auto left = unaccounted.find(fill.client_order_id);
                if (left == unaccounted.end()) continue;
                left->second -= fill.quantity;
                if (left->second < QUANTITY_TOLERANCE) unaccounted.erase(left);
            }
            cursor = read.next_cursor;
            if (cursor.empty()) break;
        }
        answers.trades.assign(std::make_move_iterator(trades.rbegin()),
                              std::make_move_iterator(trades.rend()));
    }

    Get get;
    std::string category;
    std::string symbol;
    // The client ids not answered yet, with the time each order was sent.
    std::map<std::string, time_point> asked;
    OrderAnswers answers;
};

}  // namespace

OrderAnswers BybitServer::ask_about_orders(const std::vector<OrderQuery>& queries) {
    // By category and symbol: the client ids asked, with the time each was sent.
    std::map<std::pair<std::string, std::string>, std::map<std::string, time_point>> groups;
    for (const OrderQuery& query : queries) {
        if (!query.instrument) continue;
        const std::string category = category_of(*query.instrument);
        if (category.empty()) continue;
        auto& asked = groups[{category, query.instrument->ticker}];
        const auto [entry, added] =
            asked.try_emplace(query.internal_order_id.value, query.sent_time);
        if (!added) entry->second = std::min(entry->second, query.sent_time);
    }
    // Thrown before a request once the adapter is stopping: the round ends without waiting for
    // the venue.
    struct Stopping {};
    OrderAnswers answers;
    const Get get = [&](const std::string& path, const http::Parameters& parameters) {
        if (order_checks_stopping()) throw Stopping{};
        std::string reply = http_get(path, parameters, true);
        if (bybit::refused_for_rate_limit(reply)) answers.retry_after = RATE_LIMIT_WINDOW;
        return reply;
    };
    const Letter current_letter = letter.get();
    for (const auto& [market, asked] : groups) {
        try {
            OrderAnswers read =
                SymbolQuestions(get, market.first, market.second, asked).ask(current_letter);
            answers.found.merge(read.found);
            answers.unknown.merge(read.unknown);
            answers.trades.insert(answers.trades.end(), read.trades.begin(), read.trades.end());
        } catch (const Stopping&) {
            answers.interrupted = true;
            break;
        } catch (const std::exception& e) {
            // The orders left are asked again after the pause; the symbol's answers read so far
            // go with them, as its fills may not have been read.
            console::exception(e, ASKER_CONTEXT);
            answers.interrupted = true;
            break;
        }
    }
    return answers;
}

}  // namespace tavro::adapters
