#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/signing.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

using time_point = std::chrono::system_clock::time_point;

// The largest page of either order list.
constexpr std::size_t PAGE_SIZE = 200;
const std::string PAGE_SIZE_TEXT = std::to_string(PAGE_SIZE);
// The most pages of each list one round reads: a list cut there is not read whole, and what it
// did not show is asked for order by order.
constexpr std::size_t OPEN_PAGES = 5;
constexpr std::size_t HISTORY_PAGES = 5;
// How far back one request of the history reaches: the venue cuts a longer window to it.
constexpr std::chrono::hours HISTORY_REACH{7 * 24};
// The venue stamps an order by its own clock, which may run behind this one.
constexpr std::chrono::minutes CLOCK_MARGIN{1};

// The queries of one symbol that no list has answered yet, by client order id.
using Wanted = std::map<std::string, const OrderQuery*>;

bool same_order(const Order& listed, const OrderQuery& query) {
    return query.external_order_id.value.empty() ||
           listed.external_order_id.value == query.external_order_id.value;
}

// Answers the queries `page` holds the orders of.
void take_listed(const kucoin::OrderPage& page, Wanted& wanted, OrderAnswers& answers) {
    for (const auto& order : page.orders) {
        const auto found = wanted.find(order->internal_order_id.value);
        if (found == wanted.end() || !same_order(*order, *found->second)) continue;
        answers.found.insert_or_assign(found->first, kucoin::venue_record_of(*order));
        wanted.erase(found);
    }
}

// The earliest time the history is read from: a little before the earliest order asked about
// was sent, and no further back than one request reaches.
time_point history_start(const Wanted& wanted, time_point moment) {
    time_point start = moment;
    for (const auto& [id, query] : wanted) start = std::min(start, query->sent_time - CLOCK_MARGIN);
    return std::max(start, moment - HISTORY_REACH);
}

}  // namespace

OrderAnswers KuCoinServer::ask_orders(const std::vector<OrderQuery>& queries) {
    std::map<std::string, std::vector<const OrderQuery*>> by_symbol;
    for (const OrderQuery& query : queries) {
        // An order of no known instrument cannot be asked about; it is asked again later.
        if (query.instrument) by_symbol[query.instrument->ticker].push_back(&query);
    }
    OrderAnswers answers;
    try {
        for (const auto& [symbol, asked] : by_symbol) {
            if (!ask_orders_of(symbol, asked, answers)) {
                answers.interrupted = true;
                break;
            }
        }
    } catch (const tavro::exception& e) {
        // A failed request or a refusal, the rate limit's among them, ends the round: what it
        // left is asked again after the pause.
        console::exception(e, "");
        notify_journal_error(e.what());
        answers.interrupted = true;
    }
    return answers;
}

// The open list, then the history since the earliest order asked about was sent, page by page
// until every order is found, the list ends or its pages reach their bound. An order on neither
// list read whole, sent within the time the history covered, is one the venue does not know; any
// other order that no list holds is asked for alone.
bool KuCoinServer::ask_orders_of(const std::string& symbol,
                                 const std::vector<const OrderQuery*>& queries,
                                 OrderAnswers& answers) {
    try {
        const kucoin::InstrumentLookup lookup = [this](const std::string& listed) {
            return get_instrument(listed, ContractType::undefined);
        };
        Wanted wanted;
        for (const OrderQuery* query : queries) {
            wanted.emplace(query->internal_order_id.value, query);
        }
        const time_point moment = now();

        bool open_whole = false;
        for (std::size_t number = 1; number <= OPEN_PAGES && !wanted.empty(); ++number) {
            if (order_checks_stopping()) return false;
            const kucoin::OrderPage page = kucoin::read_order_page(
                http_get_json(OPEN_ORDERS_PATH, {{"pageNumber", std::to_string(number)},
                                                 {"pageSize", PAGE_SIZE_TEXT},
                                                 {"symbol", symbol},
                                                 {"tradeType", "FUTURES"}}),
                lookup);
            take_listed(page, wanted, answers);
            if (page.items < PAGE_SIZE) {
                open_whole = true;
                break;
            }
        }

        std::optional<time_point> history_covered;
        const time_point start = history_start(wanted, moment);
        std::optional<std::uint64_t> cursor;
        for (std::size_t number = 1; number <= HISTORY_PAGES && !wanted.empty(); ++number) {
            if (order_checks_stopping()) return false;
            http::Parameters parameters{{"endAt", kucoin::timestamp_text(moment + CLOCK_MARGIN)},
                                        {"pageSize", PAGE_SIZE_TEXT},
                                        {"startAt", kucoin::timestamp_text(start)},
                                        {"symbol", symbol},
                                        {"tradeType", "FUTURES"}};
            if (cursor) parameters.emplace("lastId", std::to_string(*cursor));
            const kucoin::OrderPage page =
                kucoin::read_order_page(http_get_json(ORDER_HISTORY_PATH, parameters), lookup);
            take_listed(page, wanted, answers);
            if (page.items < PAGE_SIZE) {
                history_covered = start;
                break;
            }
            // A full page without a cursor leaves the rest of the list unread.
            if (!page.last_id) break;
            cursor = page.last_id;
        }

        for (const auto& [id, query] : wanted) {
            if (open_whole && history_covered && query->sent_time != time_point{} &&
                query->sent_time - CLOCK_MARGIN >= *history_covered) {
                answers.unknown.insert(id);
                continue;
            }
            if (order_checks_stopping()) return false;
            const std::shared_ptr<Order> order = ask_order(symbol, id);
            if (!order) {
                answers.unknown.insert(id);
            } else if (order->internal_order_id.value == id && same_order(*order, *query)) {
                answers.found.insert_or_assign(id, kucoin::venue_record_of(*order));
            }
        }
        return true;
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::ask_orders_of()");
    }
}

std::shared_ptr<Order> KuCoinServer::ask_order(const std::string& symbol,
                                               const std::string& client_order_id) {
    const kucoin::InstrumentLookup lookup = [this](const std::string& listed) {
        return get_instrument(listed, ContractType::undefined);
    };
    return kucoin::read_order_detail(
        http_get_json(
            ORDER_DETAIL_PATH,
            {{"clientOid", client_order_id}, {"symbol", symbol}, {"tradeType", "FUTURES"}}),
        lookup);
}

}  // namespace tavro::adapters
