// The local OKX venue's account: the margin its orders and positions commit, its answers to the
// leverage, maximum-size, fee-rate and close-position requests, and its pushes of the account.
#include <algorithm>
#include <cmath>
#include <set>

#include "support/okx_venue_trading.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const char* const NO_POSITION = "51023";
const char* const JSON_SYNTAX_ERROR = "50002";
const char* const EMPTY_PARAMETER = "50014";

bool is_margin_mode(const std::string& mode) { return mode == "cross" || mode == "isolated"; }

// `value` rounded down to whole lots; 0 when it is not positive.
double whole_lots(double value, double lot) {
    if (!(value > 0)) return 0;
    return std::floor(value / lot + 1e-9) * lot;
}

OkxAccountOutcome refusal(const std::string& code, const std::string& message) {
    return {code, message, Json::array(), {}};
}

OkxAccountOutcome unknown_instrument() {
    return refusal(OkxTrading::UNKNOWN_INSTRUMENT, "Instrument ID does not exist");
}

}  // namespace

OkxAccountOutcome OkxTrading::parameter_error(const std::string& name) {
    return refusal(PARAMETER_ERROR, "Parameter " + name + " error");
}

double OkxTrading::leverage_of(const Instrument& instrument, const std::string& margin_mode) const {
    const auto found = leverages.find({instrument.inst_id, margin_mode});
    if (found != leverages.end()) return found->second;
    return std::min(DEFAULT_LEVERAGE, instrument.max_leverage);
}

double OkxTrading::position_size(const std::string& inst_id) const {
    const auto found = position_records.find(inst_id);
    return found == position_records.end() ? 0 : found->second.size;
}

std::pair<std::string, double> OkxTrading::commitment(const Order& order, double left) const {
    const Instrument& instrument = instruments.at(order.inst_id);
    const bool buy = order.side == "buy";
    const double price =
        order.ord_type == "market" ? market_price(order.inst_id, buy) : order.price;
    if (instrument.spot()) {
        if (buy) return {instrument.settle_currency, left * price};
        return {instrument.base_currency, left};
    }
    // The part that reduces the position opens nothing.
    const double held = position_size(order.inst_id);
    double opening = order.reduce_only ? 0 : left;
    if (held != 0 && (held > 0) != buy) opening = std::max(0.0, opening - std::fabs(held));
    if (opening == 0 || price <= 0) return {instrument.settle_currency, 0};
    const double value = instrument.inverse ? opening * instrument.contract_value / price
                                            : opening * instrument.contract_value * price;
    return {instrument.settle_currency, value / leverage_of(instrument, order.td_mode)};
}

double OkxTrading::committed(const std::string& currency) const {
    double total = 0;
    for (const auto& [inst_id, position] : position_records) {
        const Instrument& instrument = instruments.at(inst_id);
        if (position.size == 0 || instrument.settle_currency != currency) continue;
        const double size = std::fabs(position.size);
        const double value = instrument.inverse
                                 ? size * instrument.contract_value / position.average_price
                                 : size * instrument.contract_value * position.average_price;
        total += value / leverage_of(instrument, "cross");
    }
    for (const Order& order : orders) {
        if (!order.live()) continue;
        const auto [owed, amount] = commitment(order, order.size - order.filled);
        if (owed == currency) total += amount;
    }
    return total;
}

double OkxTrading::available(const std::string& currency) const {
    const auto found = cash.find(currency);
    return (found == cash.end() ? 0 : found->second) - committed(currency);
}

std::optional<std::string> OkxTrading::unpaid(const Order& order, double left,
                                              double already) const {
    const auto [currency, amount] = commitment(order, left);
    if (amount <= 0 || amount <= already + available(currency) + 1e-12) return std::nullopt;
    return currency;
}

OkxAccountOutcome OkxTrading::leverage_info(const std::string& inst_ids,
                                            const std::string& margin_mode) const {
    std::lock_guard lock(mutex);
    if (inst_ids.empty()) return refusal(EMPTY_PARAMETER, "Parameter instId cannot be empty");
    if (!is_margin_mode(margin_mode)) return parameter_error("mgnMode");
    OkxAccountOutcome outcome;
    for (std::size_t start = 0; start <= inst_ids.size();) {
        const std::size_t end = std::min(inst_ids.find(',', start), inst_ids.size());
        const auto instrument = instruments.find(inst_ids.substr(start, end - start));
        if (instrument == instruments.end()) return unknown_instrument();
        outcome.data.push_back(
            Json{{"ccy", ""},
                 {"instId", instrument->first},
                 {"mgnMode", margin_mode},
                 {"posSide", ""},
                 {"lever", decimal_text(leverage_of(instrument->second, margin_mode))}});
        start = end + 1;
    }
    return outcome;
}

OkxTrading::BodyTarget OkxTrading::target_of(const Json& body) const {
    BodyTarget target;
    if (!body.is_object()) {
        target.refusal = refusal(JSON_SYNTAX_ERROR, "JSON syntax error");
        return target;
    }
    target.margin_mode = text_member(body, "mgnMode");
    const auto found = instruments.find(text_member(body, "instId"));
    if (!is_margin_mode(target.margin_mode)) {
        target.refusal = parameter_error("mgnMode");
    } else if (found == instruments.end()) {
        target.refusal = unknown_instrument();
    } else {
        target.instrument = &found->second;
    }
    return target;
}

OkxAccountOutcome OkxTrading::change_leverage(const Json& body) {
    const BodyTarget target = target_of(body);
    if (!target.instrument) return target.refusal;
    const std::string& margin_mode = target.margin_mode;
    const auto lever = positive_number(text_member(body, "lever"));
    if (!lever || *lever > target.instrument->max_leverage) return parameter_error("lever");
    const std::string& inst_id = target.instrument->inst_id;
    std::lock_guard lock(mutex);
    leverages[{inst_id, margin_mode}] = *lever;
    OkxAccountOutcome outcome;
    outcome.data.push_back(Json{{"instId", inst_id},
                                {"lever", decimal_text(*lever)},
                                {"mgnMode", margin_mode},
                                {"posSide", ""}});
    // A position's leverage is part of its record.
    if (margin_mode == "cross" && position_size(inst_id) != 0) {
        outcome.pushes.push_back(positions_push(inst_id));
    }
    return outcome;
}

OkxAccountOutcome OkxTrading::maximum_size(const std::string& inst_id,
                                           const std::string& trade_mode) const {
    std::lock_guard lock(mutex);
    const auto found = instruments.find(inst_id);
    if (found == instruments.end()) return unknown_instrument();
    if (!is_margin_mode(trade_mode) && trade_mode != "cash") return parameter_error("tdMode");
    const Instrument& instrument = found->second;
    const double ask = market_price(inst_id, true);
    const double bid = market_price(inst_id, false);
    double buy = 0;
    double sell = 0;
    if (instrument.spot()) {
        if (ask > 0) buy = available(instrument.settle_currency) / ask;
        sell = available(instrument.base_currency);
    } else {
        const double leverage =
            leverage_of(instrument, trade_mode == "cash" ? "cross" : trade_mode);
        const double free = std::max(0.0, available(instrument.settle_currency));
        // The contracts `free` opens at `price`.
        const auto opened = [&](double price) {
            if (price <= 0) return 0.0;
            return instrument.inverse ? free * leverage * price / instrument.contract_value
                                      : free * leverage / (instrument.contract_value * price);
        };
        const double held = position_size(inst_id);
        buy = opened(ask) + std::max(0.0, -held);
        sell = opened(bid) + std::max(0.0, held);
    }
    OkxAccountOutcome outcome;
    outcome.data.push_back(Json{{"ccy", instrument.settle_currency},
                                {"instId", inst_id},
                                {"maxBuy", decimal_text(whole_lots(buy, instrument.lot))},
                                {"maxSell", decimal_text(whole_lots(sell, instrument.lot))}});
    return outcome;
}

OkxAccountOutcome OkxTrading::fee_rates(const std::string& inst_type) const {
    static const std::set<std::string> types = {"SPOT", "MARGIN", "SWAP", "FUTURES", "OPTION"};
    if (!types.contains(inst_type)) return parameter_error("instType");
    // Contracts settled in USDT and in USDC have rates of their own beside the coin-margined ones.
    const bool contracts = inst_type == "SWAP" || inst_type == "FUTURES";
    std::lock_guard lock(mutex);
    const auto rate = [contracts](double number) {
        return contracts ? decimal_text(number) : std::string();
    };
    OkxAccountOutcome outcome;
    outcome.data.push_back(Json{{"category", "1"},
                                {"delivery", ""},
                                {"exercise", ""},
                                {"instType", inst_type},
                                {"level", "Lv1"},
                                {"maker", decimal_text(fee_schedule.plain.maker)},
                                {"makerU", rate(fee_schedule.usdt.maker)},
                                {"makerUSDC", rate(fee_schedule.usdc.maker)},
                                {"taker", decimal_text(fee_schedule.plain.taker)},
                                {"takerU", rate(fee_schedule.usdt.taker)},
                                {"takerUSDC", rate(fee_schedule.usdc.taker)},
                                {"ts", std::to_string(now_milliseconds())}});
    return outcome;
}

void OkxTrading::set_fee_schedule(const OkxFeeSchedule& schedule) {
    std::lock_guard lock(mutex);
    fee_schedule = schedule;
}

const OkxFeeRates& OkxTrading::fee_rates_of(const Instrument& instrument) const {
    if (instrument.spot()) return fee_schedule.plain;
    if (instrument.settle_currency == "USDT") return fee_schedule.usdt;
    if (instrument.settle_currency == "USDC") return fee_schedule.usdc;
    return fee_schedule.plain;
}

OkxAccountOutcome OkxTrading::close_position(const Json& body) {
    const BodyTarget target = target_of(body);
    if (!target.instrument) return target.refusal;
    const std::string& margin_mode = target.margin_mode;
    const std::string& inst_id = target.instrument->inst_id;
    std::lock_guard lock(mutex);
    const double held = position_size(inst_id);
    if (held == 0) return refusal(NO_POSITION, "Position does not exist");

    // The whole position goes at the market, taking the best level of the other side.
    Order closing;
    closing.ord_id = std::to_string(next_order_id++);
    closing.cl_ord_id = text_member(body, "clOrdId");
    closing.inst_id = inst_id;
    closing.side = held > 0 ? "sell" : "buy";
    closing.ord_type = "market";
    closing.td_mode = margin_mode;
    closing.reduce_only = true;
    closing.size = std::fabs(held);
    closing.state = "live";
    closing.created = closing.updated = now_milliseconds();
    orders.push_back(closing);
    Order& order = orders.back();
    OkxAccountOutcome outcome;
    outcome.pushes.push_back(order_push(order, Json::object()));
    double price = market_price(inst_id, order.side == "buy");
    if (price <= 0) price = position_records.at(inst_id).average_price;
    fill(order, price, order.size, "T", outcome.pushes);

    const auto cancel_pending = body.find("autoCxl");
    if (cancel_pending != body.end() && *cancel_pending == true) {
        for (Order& pending : orders) {
            if (pending.inst_id != inst_id || !pending.live() || !pending.reduce_only) continue;
            cancel_with(pending, CLOSED_AT_MARKET, outcome.pushes);
        }
    }
    outcome.data.push_back(Json{{"clOrdId", order.cl_ord_id},
                                {"instId", inst_id},
                                {"posSide", "net"},
                                {"tag", text_member(body, "tag")}});
    return outcome;
}

std::optional<double> OkxTrading::leverage(const std::string& inst_id,
                                           const std::string& margin_mode) const {
    std::lock_guard lock(mutex);
    const auto found = instruments.find(inst_id);
    if (found == instruments.end()) return std::nullopt;
    return leverage_of(found->second, margin_mode);
}

void OkxTrading::set_leverage(const std::string& inst_id, const std::string& margin_mode,
                              double leverage) {
    std::lock_guard lock(mutex);
    leverages[{inst_id, margin_mode}] = leverage;
}

double OkxTrading::position(const std::string& inst_id) const {
    std::lock_guard lock(mutex);
    return position_size(inst_id);
}

std::vector<OkxPush> OkxTrading::account_pushes() const {
    std::lock_guard lock(mutex);
    std::vector<OkxPush> pushes;
    for (const auto& [inst_id, held] : position_records) {
        if (held.size != 0) pushes.push_back(positions_push(inst_id));
    }
    pushes.push_back(account_push());
    return pushes;
}

OkxPush OkxTrading::account_push() const {
    return {"account", Json{{"arg", {{"channel", "account"}}}, {"data", balance_record()}}.dump()};
}

}  // namespace tavro::test
