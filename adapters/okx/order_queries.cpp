#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/okx/fill_record.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_query_replies.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "foundation/http.hpp"

namespace tavro::adapters {

namespace {

const std::string PENDING_PATH = "/api/v5/trade/orders-pending";
const std::string HISTORY_PATH = "/api/v5/trade/orders-history";
const std::string ORDER_PATH = "/api/v5/trade/order";
const std::string FILLS_PATH = "/api/v5/trade/fills";
// The venue's answer to a query of an order it does not hold: "Order does not exist".
const std::string ORDER_DOES_NOT_EXIST = "51603";
// The longest page of the lists, and how many pages one round reads: the open orders are all
// read (up to 500), the ended ones of the last seven days only as far as the orders asked about
// may lie.
constexpr std::size_t PAGE_SIZE = 100;
constexpr std::size_t PENDING_PAGES = 5;
constexpr std::size_t HISTORY_PAGES = 3;
// Orders asked about one by one in a round: the venue takes 60 such queries in 2 s, and the core
// asks again 2 s later about those left.
constexpr std::size_t SINGLE_QUERIES = 20;

// The orders of one instrument that no answer has settled yet, by client order id, and the
// client order id of each venue id known.
struct Unsettled {
    std::shared_ptr<Instrument> instrument;
    std::map<std::string, const OrderQuery*> by_client_id;
    std::map<std::string, std::string> client_id_of_venue_id;
    // Every order of the instrument asked about.
    std::vector<std::string> asked;

    // Takes the venue's record of an order asked about; false for another order.
    bool settle(const okx::QueriedOrder& order, OrderAnswers& answers) {
        std::string client_id = order.client_order_id;
        if (!by_client_id.contains(client_id)) {
            const auto known = client_id_of_venue_id.find(order.record.external_order_id.value);
            if (known == client_id_of_venue_id.end()) return false;
            client_id = known->second;
        }
        answers.found.insert_or_assign(client_id, order.record);
        client_id_of_venue_id.erase(by_client_id.at(client_id)->external_order_id.value);
        by_client_id.erase(client_id);
        return true;
    }
};

}  // namespace

// Lists first, so that a round costs a few requests whatever the number of orders: the open
// orders, then the ended ones, and only then one query per order neither list holds. A failed
// request settles nothing; only the venue's "does not exist" makes an order unknown.
OrderAnswers OkxServer::ask_about_orders(const std::vector<OrderQuery>& queries) {
    OrderAnswers answers;
    std::map<std::string, Unsettled> by_instrument;
    std::set<std::string> asked;
    for (const OrderQuery& query : queries) {
        // Without an instrument the venue cannot be asked: the core asks again later.
        if (!query.instrument) continue;
        Unsettled& unsettled = by_instrument[query.instrument->ticker];
        unsettled.asked.push_back(query.internal_order_id.value);
        unsettled.instrument = query.instrument;
        unsettled.by_client_id[query.internal_order_id.value] = &query;
        if (!query.external_order_id.value.empty()) {
            unsettled.client_id_of_venue_id[query.external_order_id.value] =
                query.internal_order_id.value;
        }
        asked.insert(query.internal_order_id.value);
    }

    std::size_t single_queries = 0;
    std::set<std::string> filled_instruments;
    for (auto& entry : by_instrument) {
        const std::string& ticker = entry.first;
        Unsettled& unsettled = entry.second;
        const auto read_list = [&](const std::string& path, http::Parameters parameters,
                                   std::size_t pages) {
            parameters["limit"] = std::to_string(PAGE_SIZE);
            for (std::size_t page = 0; page < pages && !unsettled.by_client_id.empty(); ++page) {
                const okx::OrderQueryReply reply =
                    okx::read_order_query_reply(http_get(path, parameters));
                if (!reply.answered()) return;
                for (const auto& order : reply.orders) unsettled.settle(order, answers);
                if (reply.elements < PAGE_SIZE || reply.last_venue_order_id.empty()) return;
                parameters["after"] = reply.last_venue_order_id;
            }
        };
        read_list(PENDING_PATH, {{"instId", ticker}}, PENDING_PAGES);
        // The venue lists ended orders by instrument type only with the type named.
        const std::string& type = unsettled.instrument->instrument_type;
        if (!type.empty()) {
            read_list(HISTORY_PATH, {{"instType", type}, {"instId", ticker}}, HISTORY_PAGES);
        }
        for (auto it = unsettled.by_client_id.begin(); it != unsettled.by_client_id.end();) {
            if (single_queries == SINGLE_QUERIES) break;
            ++single_queries;
            const std::string client_id = it->first;
            ++it;
            const okx::OrderQueryReply reply = okx::read_order_query_reply(
                http_get(ORDER_PATH, {{"instId", ticker}, {"clOrdId", client_id}}));
            if (reply.code == ORDER_DOES_NOT_EXIST) {
                answers.unknown.insert(client_id);
                continue;
            }
            if (!reply.answered()) continue;
            for (const auto& order : reply.orders) {
                if (order.client_order_id == client_id) unsettled.settle(order, answers);
            }
        }
        for (const std::string& client_id : unsettled.asked) {
            const auto found = answers.found.find(client_id);
            if (found != answers.found.end() && found->second.filled_quantity > 0) {
                filled_instruments.insert(ticker);
            }
        }
    }
    for (const std::string& ticker : filled_instruments) report_fills_of(ticker, asked);
    return answers;
}

void OkxServer::report_fills_of(const std::string& ticker, const std::set<std::string>& orders) {
    const nlohmann::json reply = nlohmann::json::parse(
        http_get(FILLS_PATH, {{"instId", ticker}, {"limit", std::to_string(PAGE_SIZE)}}), nullptr,
        false);
    if (okx::reply_failure(reply)) return;
    const Letter current_letter = letter.get();
    for (nlohmann::json item : okx::reply_data(reply)) {
        if (!item.is_object() || !item.contains("clOrdId") || !item["clOrdId"].is_string() ||
            !orders.contains(item["clOrdId"].get<std::string>())) {
            continue;
        }
        statistics::Trade trade;
        try {
            trade = okx::fill_record(item, current_letter);
        } catch (const nlohmann::json::exception&) {
            continue;
        } catch (const std::invalid_argument&) {
            continue;
        }
        notify_order_trade(std::move(trade));
    }
}

void OkxServer::check_venue_orders() {
    check_orders(
        [this](const std::vector<OrderQuery>& queries) { return ask_about_orders(queries); });
}

}  // namespace tavro::adapters
