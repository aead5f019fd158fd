#include <map>
#include <string>
#include <vector>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

// The page the order poll reads, which a list fills only when it may hold more.
constexpr std::size_t PAGE_SIZE = 20;

bool same_order(const Order& listed, const OrderQuery& query) {
    return query.external_order_id.value.empty() ||
           listed.external_order_id.value == query.external_order_id.value;
}

}  // namespace

OrderAnswers KuCoinServer::ask_orders(const std::vector<OrderQuery>& queries) {
    std::map<std::string, std::vector<const OrderQuery*>> by_symbol;
    for (const OrderQuery& query : queries) {
        // An order of no known instrument cannot be asked about; it is asked again later.
        if (query.instrument) by_symbol[query.instrument->ticker].push_back(&query);
    }
    OrderAnswers answers;
    for (const auto& [symbol, asked] : by_symbol) {
        try {
            ask_orders_of(symbol, asked, answers);
        } catch (const tavro::exception& e) {
            // The orders of this symbol are asked again after the pause.
            console::exception(e, "");
            notify_journal_error(e.what());
        }
    }
    return answers;
}

// Both lists answer most queries in two requests. An order on neither is asked for alone; it is
// unknown to the venue only when both lists were read whole, as the venue tells no more of an
// order it lacks.
void KuCoinServer::ask_orders_of(const std::string& symbol,
                                 const std::vector<const OrderQuery*>& queries,
                                 OrderAnswers& answers) {
    try {
        const kucoin::InstrumentLookup lookup = [this](const std::string& listed) {
            return get_instrument(listed, ContractType::undefined);
        };
        const http::Parameters page{
            {"pageSize", std::to_string(PAGE_SIZE)}, {"symbol", symbol}, {"tradeType", "FUTURES"}};
        std::map<std::string, std::shared_ptr<Order>> listed;
        bool whole = true;
        for (const char* path : {OPEN_ORDERS_PATH, ORDER_HISTORY_PATH}) {
            const kucoin::OrderPage read =
                kucoin::read_order_page(http_get_json(path, page), lookup);
            whole = whole && read.items < PAGE_SIZE;
            // An open order stays the one its client id names when the history holds it too.
            for (const auto& order : read.orders) {
                listed.try_emplace(order->internal_order_id.value, order);
            }
        }
        for (const OrderQuery* query : queries) {
            const std::string& id = query->internal_order_id.value;
            const auto found = listed.find(id);
            std::shared_ptr<Order> order =
                found != listed.end() && same_order(*found->second, *query) ? found->second
                                                                            : nullptr;
            if (!order) order = ask_order(symbol, id);
            if (order && order->internal_order_id.value == id && same_order(*order, *query)) {
                answers.found.emplace(id, kucoin::venue_record_of(*order));
            } else if (whole) {
                answers.unknown.insert(id);
            }
        }
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::ask_orders_of()");
    }
}

std::shared_ptr<Order> KuCoinServer::ask_order(const std::string& symbol,
                                               const std::string& client_order_id) {
    const kucoin::InstrumentLookup lookup = [this](const std::string& listed) {
        return get_instrument(listed, ContractType::undefined);
    };
    try {
        return kucoin::read_order_detail(
            http_get_json(
                ORDER_DETAIL_PATH,
                {{"clientOid", client_order_id}, {"symbol", symbol}, {"tradeType", "FUTURES"}}),
            lookup);
    } catch (const kucoin::RefusedReply&) {
        // The venue keeps no order of that client id, or cannot tell now.
        return nullptr;
    }
}

}  // namespace tavro::adapters
