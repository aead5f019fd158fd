#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_query_replies.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters {

namespace {

using time_point = Server::time_point;

const std::string PENDING_PATH = "/api/v5/trade/orders-pending";
const std::string HISTORY_PATH = "/api/v5/trade/orders-history";
const std::string ORDER_PATH = "/api/v5/trade/order";
const std::string FILLS_PATH = "/api/v5/trade/fills";
// The venue's answer to a query of an order it does not hold: "Order does not exist".
const std::string ORDER_DOES_NOT_EXIST = "51603";
// The longest page of the lists, and the most pages of each that one round reads: what lies
// further is asked about order by order, or in the next round.
constexpr std::size_t PAGE_SIZE = 100;
constexpr std::size_t PENDING_PAGES = 5;
constexpr std::size_t HISTORY_PAGES = 3;
constexpr std::size_t FILL_PAGES = 3;
// Orders asked about one by one in a round: the venue takes 60 such queries in 2 s, and the core
// asks again 2 s later about those left.
constexpr std::size_t SINGLE_QUERIES = 20;
// How long the venue lists an ended order in its history, at the longest.
constexpr std::chrono::hours HISTORY_SPAN{24 * 7};
// The lists are read back this far before an order was sent: the venue stamps an order by its own
// clock when it takes it, which the measured clock shift tells only to a few milliseconds.
constexpr std::chrono::minutes SENT_TIME_MARGIN{1};

// How far a list was read for the orders of one instrument.
enum class ListRead {
    whole,    // to its last page
    settled,  // until every order asked about was found
    cut,      // up to the round's page bound
    failed,   // a request failed or was refused: the round ends
};

// The orders of one instrument that no answer has settled yet, by client order id, and the
// client order id of each venue id known.
struct InstrumentOrders {
    std::shared_ptr<Instrument> instrument;
    std::map<std::string, const OrderQuery*> unsettled;
    std::map<std::string, std::string> client_id_of_venue_id;
    // Every order of the instrument asked about.
    std::vector<const OrderQuery*> asked;

    // Takes the venue's record of an order asked about; ignores the records of other orders.
    void settle(const okx::QueriedOrder& order, OrderAnswers& answers) {
        std::string client_id = order.client_order_id;
        if (!unsettled.contains(client_id)) {
            const auto known = client_id_of_venue_id.find(order.record.external_order_id.value);
            if (known == client_id_of_venue_id.end()) return;
            client_id = known->second;
        }
        answers.found.insert_or_assign(client_id, order.record);
        forget(client_id);
    }

    // The venue said it does not know the order.
    void rule_out(const std::string& client_id, OrderAnswers& answers) {
        answers.unknown.insert(client_id);
        forget(client_id);
    }

private:
    void forget(const std::string& client_id) {
        client_id_of_venue_id.erase(unsettled.at(client_id)->external_order_id.value);
        unsettled.erase(client_id);
    }
};

// One round of questions to the venue, over the orders of each instrument in turn: its open
// orders and its ended ones, listed, as far as the orders asked about need; one query for each
// order the lists leave open; then the fills of the orders found filled. It ends at the first
// request that fails or that the venue refuses (its rate limit answers "50011" with HTTP 429).
class OrderRound {
public:
    OrderRound(OkxServer& server, const std::vector<OrderQuery>& queries) : server(server) {
        for (const OrderQuery& query : queries) {
            // Without an instrument the venue cannot be asked: the core asks again later.
            if (!query.instrument) continue;
            InstrumentOrders& orders = by_ticker[query.instrument->ticker];
            orders.instrument = query.instrument;
            orders.asked.push_back(&query);
            orders.unsettled[query.internal_order_id.value] = &query;
            if (!query.external_order_id.value.empty()) {
                orders.client_id_of_venue_id[query.external_order_id.value] =
                    query.internal_order_id.value;
            }
        }
    }

    OrderAnswers run() {
        try {
            for (auto& [ticker, orders] : by_ticker) {
                if (!ask_about(ticker, orders) || !read_fills(ticker, orders)) {
                    answers.interrupted = true;
                    break;
                }
            }
        } catch (const Stopping&) {
            answers.interrupted = true;
        }
        return std::move(answers);
    }

private:
    bool ask_about(const std::string& ticker, InstrumentOrders& orders) {
        const ListRead pending =
            read_list(orders, PENDING_PATH, {{"instId", ticker}}, PENDING_PAGES);
        if (pending == ListRead::failed) return false;
        if (orders.unsettled.empty()) return true;
        // The ended orders since the earliest of those the history still covers; the venue lists
        // them by instrument only with the instrument's type named.
        std::optional<time_point> earliest;
        for (const auto& [id, query] : orders.unsettled) {
            if (history_covers(*query) && (!earliest || query->sent_time < *earliest)) {
                earliest = query->sent_time;
            }
        }
        const std::string& type = orders.instrument->instrument_type;
        if (earliest && !type.empty()) {
            const ListRead history = read_list(
                orders, HISTORY_PATH,
                {{"instType", type}, {"instId", ticker}, {"begin", venue_milliseconds(*earliest)}},
                HISTORY_PAGES);
            if (history == ListRead::failed) return false;
            // Neither list, each read whole for the time since the order was sent, holds it.
            if (pending == ListRead::whole && history == ListRead::whole) {
                for (const OrderQuery* query : orders.asked) {
                    const std::string& id = query->internal_order_id.value;
                    if (orders.unsettled.contains(id) && history_covers(*query)) {
                        orders.rule_out(id, answers);
                    }
                }
            }
        }
        return ask_one_by_one(ticker, orders);
    }

    ListRead read_list(InstrumentOrders& orders, const std::string& path,
                       http::Parameters parameters, std::size_t pages) {
        parameters["limit"] = std::to_string(PAGE_SIZE);
        for (std::size_t page = 0; page < pages; ++page) {
            const okx::OrderQueryReply reply = okx::read_order_query_reply(get(path, parameters));
            if (!reply.answered()) return ListRead::failed;
            for (const auto& order : reply.orders) orders.settle(order, answers);
            if (reply.elements < PAGE_SIZE) return ListRead::whole;
            if (orders.unsettled.empty()) return ListRead::settled;
            if (reply.last_venue_order_id.empty()) return ListRead::cut;
            parameters["after"] = reply.last_venue_order_id;
        }
        return ListRead::cut;
    }

    bool ask_one_by_one(const std::string& ticker, InstrumentOrders& orders) {
        for (auto it = orders.unsettled.begin();
             it != orders.unsettled.end() && single_queries < SINGLE_QUERIES;) {
            ++single_queries;
            const std::string client_id = it->first;
            ++it;
            const okx::OrderQueryReply reply = okx::read_order_query_reply(
                get(ORDER_PATH, {{"instId", ticker}, {"clOrdId", client_id}}));
            if (reply.code == ORDER_DOES_NOT_EXIST) {
                orders.rule_out(client_id, answers);
                continue;
            }
            if (!reply.answered()) return false;
            for (const auto& order : reply.orders) {
                if (order.client_order_id == client_id) orders.settle(order, answers);
            }
        }
        return true;
    }

    // The fills of the orders found filled in part or in whole, newest first, back to the
    // earliest time one of them was sent, and only until each one's fills make up its filled
    // quantity.
    bool read_fills(const std::string& ticker, const InstrumentOrders& orders) {
        std::map<std::string, double> unread;
        std::optional<time_point> earliest;
        for (const OrderQuery* query : orders.asked) {
            const auto found = answers.found.find(query->internal_order_id.value);
            if (found == answers.found.end() || !(found->second.filled_quantity > 0)) continue;
            unread[found->first] = found->second.filled_quantity;
            if (!earliest || query->sent_time < *earliest) earliest = query->sent_time;
        }
        if (unread.empty()) return true;
        http::Parameters parameters{{"instId", ticker},
                                    {"limit", std::to_string(PAGE_SIZE)},
                                    {"begin", venue_milliseconds(*earliest)}};
        const Letter letter = server.letter.get();
        for (std::size_t page = 0; page < FILL_PAGES; ++page) {
            const okx::FillPage fills = okx::read_fill_page(get(FILLS_PATH, parameters), letter);
            if (!fills.answered()) return false;
            for (const statistics::Trade& trade : fills.trades) {
                const auto order = unread.find(trade.internal_order_id);
                if (order == unread.end()) continue;
                answers.trades.push_back(trade);
                order->second -= trade.amount.value;
                // Sizes are decimals: what is left below a billionth is the sum's rounding.
                if (order->second < 1e-9) unread.erase(order);
            }
            if (unread.empty() || fills.elements < PAGE_SIZE || fills.last_bill_id.empty()) break;
            parameters["after"] = fills.last_bill_id;
        }
        return true;
    }

    // Thrown before a request once the adapter is stopping: the round ends without waiting for
    // the venue.
    struct Stopping {};

    std::string get(const std::string& path, const http::Parameters& parameters) {
        if (server.order_checks_stopping()) throw Stopping{};
        return server.http_get(path, parameters);
    }

    // Whether the history, read from before the order was sent, still lists the order if the
    // venue ever took it.
    bool history_covers(const OrderQuery& query) const {
        return query.sent_time - SENT_TIME_MARGIN > server.now() - HISTORY_SPAN;
    }

    // Milliseconds since the epoch by the venue's clock, a margin before `local`.
    std::string venue_milliseconds(time_point local) const {
        const std::int64_t shift = server.server_time_shift.load();
        const std::int64_t local_milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(
                (local - SENT_TIME_MARGIN).time_since_epoch())
                .count();
        const std::int64_t venue =
            local_milliseconds - (shift == OkxServer::UNKNOWN_TIME_SHIFT ? 0 : shift);
        return std::to_string(std::max<std::int64_t>(venue, 0));
    }

    OkxServer& server;
    OrderAnswers answers;
    std::map<std::string, InstrumentOrders> by_ticker;
    std::size_t single_queries = 0;
};

}  // namespace

OrderAnswers OkxServer::ask_about_orders(const std::vector<OrderQuery>& queries) {
    return OrderRound(*this, queries).run();
}

OrderAsker OkxServer::order_asker() {
    return [this](const std::vector<OrderQuery>& queries) { return ask_about_orders(queries); };
}

void OkxServer::check_venue_orders() { check_orders(order_asker()); }

}  // namespace tavro::adapters
