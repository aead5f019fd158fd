#include "support/kucoin_venue_records.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// How long the trading connection waits for a ping before it gives up, as its welcome says.
constexpr std::int64_t trading_ping_timeout = 10000;
// The trading requests' quota, as the replies report it: how many, the milliseconds until it is
// renewed, and how many are left.
Json rate_limit(std::int64_t remaining) {
    return {{"limit", 1600}, {"reset", 15244}, {"remaining", remaining}};
}

}  // namespace

Json instruments_data(const std::vector<KuCoinInstrument>& instruments) {
    Json list = Json::array();
    for (const auto& instrument : instruments) {
        list.push_back({{"symbol", instrument.symbol},
                        {"tickSize", instrument.tick_size},
                        {"lotSize", instrument.lot_size},
                        {"isInverse", instrument.is_inverse},
                        {"settlementCurrency", instrument.settlement_currency},
                        {"maxLeverage", instrument.max_leverage},
                        {"unitSize", instrument.unit_size}});
    }
    return {{"tradeType", "FUTURES"}, {"list", list}};
}

Json api_key_data(const std::string& account_name, const std::string& api_key) {
    return {{"subName", account_name},
            {"apiKey", api_key},
            {"apiVersion", 3},
            {"permission", "General,Futures"}};
}

Json fee_rate_data(const std::string& symbol, const std::string& maker, const std::string& taker) {
    return {
        {"list",
         Json::array({{{"symbol", symbol}, {"makerFeeRate", maker}, {"takerFeeRate", taker}}})}};
}

Json funding_history_data(const std::vector<KuCoinFunding>& fundings) {
    Json list = Json::array();
    for (const auto& funding : fundings) {
        list.push_back({{"symbol", funding.symbol},
                        {"fundingRate", funding.funding_rate},
                        {"ts", funding.ts}});
    }
    return {{"list", list}};
}

Json ledger_data(const std::vector<KuCoinLedgerEntry>& entries) {
    Json items = Json::array();
    for (const auto& entry : entries) {
        items.push_back({{"currency", entry.currency},
                         {"amount", entry.amount},
                         {"direction", entry.direction},
                         {"businessType", entry.business_type},
                         {"ts", entry.ts}});
    }
    return {{"items", items}};
}

Json overview_data(const KuCoinOverview& overview) {
    return {{"adjustedEquity", overview.adjusted_equity},
            {"availableMargin", overview.available_margin},
            {"mm", overview.maintenance_margin},
            {"riskRatio", overview.risk_ratio}};
}

Json positions_data(const std::vector<KuCoinPosition>& positions) {
    Json list = Json::array();
    for (const auto& position : positions) {
        list.push_back({{"symbol", position.symbol},
                        {"size", position.size},
                        {"entryPrice", position.entry_price},
                        {"liquidationPrice", position.liquidation_price},
                        {"unrealizedPnL", position.unrealized_pnl}});
    }
    return list;
}

Json balance_data(const std::string& account_type, const std::vector<KuCoinBalance>& balances) {
    Json currencies = Json::array();
    for (const auto& balance : balances) {
        currencies.push_back({{"currency", balance.currency},
                              {"balance", balance.balance},
                              {"equity", balance.equity}});
    }
    return {
        {"accounts", Json::array({{{"accountType", account_type}, {"currencies", currencies}}})}};
}

Json order_rest_record(const KuCoinOrderEvent& order) {
    return {{"orderId", order.order_id},
            {"clientOid", order.client_oid},
            {"status", order.status},
            {"filledSize", order.filled_size},
            {"avgPrice", order.average_price},
            {"fee", order.fee},
            {"symbol", order.symbol},
            {"side", order.side},
            {"orderType", order.order_type},
            {"size", order.size},
            {"sizeUnit", "UNIT"},
            {"price", order.price},
            {"timeInForce", order.time_in_force},
            {"postOnly", order.post_only},
            {"reduceOnly", order.reduce_only},
            {"cancelReason", order.cancel_reason},
            {"orderTime", order.created},
            {"updatedTime", order.updated},
            {"tradeType", "FUTURES"}};
}

Json leverage_data(const std::string& symbol, const std::string& leverage) {
    return Json::array({{{"symbol", symbol}, {"leverage", leverage}}});
}

std::string welcome_frame(const std::string& session_id, std::int64_t ping_interval) {
    return Json{{"sessionId", session_id}, {"message", "welcome"}, {"pingInterval", ping_interval}}
        .dump();
}

std::string trading_welcome_frame(const std::string& session_id, std::int64_t ping_interval) {
    return Json{{"sessionId", session_id},
                {"data", "welcome"},
                {"pingInterval", ping_interval},
                {"pingTimeout", trading_ping_timeout}}
        .dump();
}

std::string pong_frame(const Json& ping, std::int64_t now) {
    Json pong = Json::object();
    const auto id = ping.find("id");
    if (id != ping.end()) pong["id"] = *id;
    pong["op"] = "pong";
    pong["timestamp"] = now;
    return pong.dump();
}

std::string login_reply(bool result, const std::string& message) {
    Json reply = {{"id", KuCoinVenue::LOGIN_ID}, {"result", result}};
    if (!result) reply["message"] = message;
    return reply.dump();
}

std::string subscription_answer(const Json& id, const std::optional<std::string>& refusal) {
    Json answer = Json::object();
    if (!id.is_null()) answer["id"] = id;
    answer["result"] = refusal ? "false" : "true";
    if (refusal) answer["message"] = *refusal;
    return answer.dump();
}

std::string connection_error_frame(const std::string& code, const std::string& message,
                                   std::int64_t now) {
    return Json{{"code", code}, {"msg", message}, {"inTime", now}, {"outTime", now}}.dump();
}

std::string kucoin_push(const std::string& topic, const Json& data) {
    return Json{{"T", topic}, {"d", data}}.dump();
}

Json order_event_data(const KuCoinOrderEvent& event) {
    return {{"s", event.symbol},
            {"O", event.created},
            {"U", event.updated},
            {"ci", event.client_oid},
            {"oi", event.order_id},
            {"S", event.side},
            {"q", event.size},
            {"p", event.price},
            {"fS", event.filled_size},
            {"aP", event.average_price},
            {"f", event.fee},
            {"rO", event.reduce_only},
            {"oT", event.order_type},
            {"tIF", event.time_in_force},
            {"pO", event.post_only},
            {"os", event.status},
            {"cR", event.cancel_reason},
            {"eT", event.event}};
}

Json execution_data(const KuCoinExecution& execution) {
    return {{"ti", execution.trade_id},   {"E", execution.time},   {"oi", execution.order_id},
            {"ci", execution.client_oid}, {"s", execution.symbol}, {"f", execution.fee},
            {"q", execution.size},        {"p", execution.price},  {"S", execution.side},
            {"lR", execution.liquidity}};
}

Json position_event_data(const KuCoinPosition& position) {
    return {{"s", position.symbol},
            {"q", position.size},
            {"eP", position.entry_price},
            {"lP", position.liquidation_price},
            {"uPL", position.unrealized_pnl}};
}

Json leverage_event_data(const std::string& symbol, const std::string& leverage) {
    return {{"s", symbol}, {"l", leverage}};
}

std::string trading_reply(const Json& id, const std::string& op, const Json& data,
                          std::int64_t now) {
    return Json{{"id", id},      {"op", op},       {"code", KuCoinVenue::SUCCESS}, {"data", data},
                {"inTime", now}, {"outTime", now}, {"rateLimit", rate_limit(1599)}}
        .dump();
}

std::string trading_error(const std::string& code, const Json& id, const std::string& op,
                          const std::string& message, std::int64_t now) {
    Json error = {{"code", code}};
    if (!id.is_null()) {
        error["id"] = id;
        error["op"] = op;
    }
    error["msg"] = message;
    error["inTime"] = now;
    error["outTime"] = now;
    if (code == KuCoinVenue::RATE_LIMITED) {
        error["rateLimit"] = rate_limit(0);
    }
    return error.dump();
}

Json book_levels(const std::vector<KuCoinLevel>& levels) {
    Json side = Json::array();
    for (const auto& level : levels) side.push_back({level.price, level.size});
    return side;
}

}  // namespace tavro::test
