#include "support/bybit_venue_trading.hpp"

#include <algorithm>
#include <cmath>

#include "support/venue_matching.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const int CATEGORY_NOT_SUPPORTED = 10404;
const int ORDER_UNKNOWN = 110001;
const int DUPLICATE_LINK_ID = 110072;
// The longest "orderLinkId" Bybit takes.
const std::size_t LINK_ID_LIMIT = 36;
// Fee rates of the venue's fills, charged on the filled value.
constexpr double MAKER_RATE = 0.0002;
constexpr double TAKER_RATE = 0.00055;

BybitInstrument contract(const std::string& symbol, const std::string& contract_type,
                         const std::string& base, const std::string& quote,
                         const std::string& settle, const std::string& tick,
                         const std::string& step) {
    return {symbol, contract_type, base, quote, settle, tick, step, step};
}

std::map<std::string, std::vector<BybitInstrument>> default_instruments() {
    return {
        {"linear",
         {contract("ETHUSDT", "LinearPerpetual", "ETH", "USDT", "USDT", "0.01", "0.01"),
          contract("BTCUSDT", "LinearPerpetual", "BTC", "USDT", "USDT", "0.10", "0.001")}},
        {"inverse",
         {contract("ETHUSD", "InversePerpetual", "ETH", "USD", "ETH", "0.05", "1"),
          contract("BTCUSD", "InversePerpetual", "BTC", "USD", "BTC", "0.50", "1")}},
        {"spot",
         {{"ETHUSDT", "", "ETH", "USDT", "", "0.01", "0.00001", "0.0001"},
          {"BTCUSDT", "", "BTC", "USDT", "", "0.01", "0.000001", "0.000048"}}},
    };
}

bool live(const BybitTrading::Order& order) {
    return order.status == "New" || order.status == "PartiallyFilled";
}

BybitOperationOutcome refusal(int code, const std::string& message) {
    return {code, message, Json::object(), {}};
}

BybitOperationOutcome taken(const BybitTrading::Order& order) {
    return {0, "OK", Json{{"orderId", order.order_id}, {"orderLinkId", order.order_link_id}}, {}};
}

}  // namespace

BybitTrading::BybitTrading() : instrument_lists(default_instruments()) {}

void BybitTrading::set_instruments(const std::string& category,
                                   std::vector<BybitInstrument> instruments) {
    std::lock_guard lock(mutex);
    instrument_lists[category] = std::move(instruments);
}

std::vector<BybitInstrument> BybitTrading::instruments(const std::string& category) const {
    std::lock_guard lock(mutex);
    const auto found = instrument_lists.find(category);
    return found == instrument_lists.end() ? std::vector<BybitInstrument>{} : found->second;
}

bool BybitTrading::lists(const std::string& category, const std::string& symbol) const {
    std::lock_guard lock(mutex);
    return instrument_of(category, symbol) != nullptr;
}

void BybitTrading::set_positions(std::vector<BybitPosition> positions) {
    std::lock_guard lock(mutex);
    position_list = std::move(positions);
}

std::vector<BybitPosition> BybitTrading::positions(const std::string& category) const {
    std::lock_guard lock(mutex);
    std::vector<BybitPosition> selected;
    for (const auto& position : position_list) {
        if (position.category == category) selected.push_back(position);
    }
    return selected;
}

std::vector<BybitOrderRecord> BybitTrading::orders() const {
    std::lock_guard lock(mutex);
    std::vector<BybitOrderRecord> records;
    for (const auto& order : order_list) records.push_back(record_of(order));
    return records;
}

std::vector<BybitExecution> BybitTrading::executions() const {
    std::lock_guard lock(mutex);
    return execution_list;
}

BybitTrading::Order* BybitTrading::find_live(const std::string& order_link_id) {
    const auto found = std::find_if(order_list.begin(), order_list.end(), [&](const Order& order) {
        return order.order_link_id == order_link_id && live(order);
    });
    return found == order_list.end() ? nullptr : &*found;
}

std::vector<Json> BybitTrading::cancel_at_venue(const std::string& order_link_id,
                                                std::int64_t now) {
    std::lock_guard lock(mutex);
    Records records;
    if (Order* order = find_live(order_link_id)) {
        end(*order, "CancelByUser", "EC_PerCancelRequest", now, records);
    }
    return records;
}

std::vector<Json> BybitTrading::fill_at_venue(const std::string& order_link_id, std::int64_t now) {
    std::lock_guard lock(mutex);
    Records records;
    if (Order* order = find_live(order_link_id)) {
        fill(*order, order->price, order->qty - order->filled, true, now, records);
    }
    return records;
}

bool BybitTrading::forget(const std::string& order_link_id) {
    std::lock_guard lock(mutex);
    const auto forgotten = std::erase_if(
        order_list, [&](const Order& order) { return order.order_link_id == order_link_id; });
    std::erase_if(execution_list, [&](const BybitExecution& execution) {
        return execution.order_link_id == order_link_id;
    });
    return forgotten > 0;
}

const BybitInstrument* BybitTrading::instrument_of(const std::string& category,
                                                   const std::string& symbol) const {
    const auto list = instrument_lists.find(category);
    if (list == instrument_lists.end()) return nullptr;
    const auto found = std::find_if(
        list->second.begin(), list->second.end(),
        [&](const BybitInstrument& instrument) { return instrument.symbol == symbol; });
    return found == list->second.end() ? nullptr : &*found;
}

BybitOperationOutcome BybitTrading::operate(const std::string& op, const Json& argument,
                                            std::int64_t now) {
    std::lock_guard lock(mutex);
    const std::string category = text_member(argument, "category");
    if (category != "linear" && category != "inverse" && category != "spot") {
        return refusal(CATEGORY_NOT_SUPPORTED, "category is not correct/supported");
    }
    if (!instrument_of(category, text_member(argument, "symbol"))) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: symbol invalid");
    }
    if (op == "order.create") return place(argument, now);
    if (op == "order.amend") return amend(argument, now);
    return cancel(argument, now);
}

BybitOperationOutcome BybitTrading::place(const Json& argument, std::int64_t now) {
    Order order;
    order.category = text_member(argument, "category");
    order.symbol = text_member(argument, "symbol");
    const BybitInstrument& instrument = *instrument_of(order.category, order.symbol);
    order.side = text_member(argument, "side");
    if (order.side != "Buy" && order.side != "Sell") {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: side invalid");
    }
    order.order_type = text_member(argument, "orderType");
    if (order.order_type != "Market" && order.order_type != "Limit") {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: orderType invalid");
    }
    const auto qty = positive_number(text_member(argument, "qty"));
    if (!qty) return refusal(BybitVenue::PARAMETER_ERROR, "params error: qty invalid");
    if (!multiple_of(*qty, number_or_zero(instrument.qty_step))) {
        return refusal(BybitVenue::PARAMETER_ERROR, "Order quantity has too many decimals.");
    }
    order.qty = *qty;
    if (order.order_type == "Limit") {
        const auto price = positive_number(text_member(argument, "price"));
        if (!price) return refusal(BybitVenue::PARAMETER_ERROR, "params error: price invalid");
        if (!multiple_of(*price, number_or_zero(instrument.tick_size))) {
            return refusal(BybitVenue::PARAMETER_ERROR, "Order price has too many decimals.");
        }
        order.price = *price;
    }
    const auto time_in_force = argument.find("timeInForce");
    if (time_in_force == argument.end()) {
        order.time_in_force = order.order_type == "Market" ? "IOC" : "GTC";
    } else {
        static const std::vector<std::string> known = {"GTC", "IOC", "FOK", "PostOnly"};
        order.time_in_force = text_member(argument, "timeInForce");
        if (std::find(known.begin(), known.end(), order.time_in_force) == known.end()) {
            return refusal(BybitVenue::PARAMETER_ERROR, "params error: timeInForce invalid");
        }
    }
    const auto reduce_only = argument.find("reduceOnly");
    if (reduce_only != argument.end() && !reduce_only->is_boolean()) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: reduceOnly invalid");
    }
    order.reduce_only = reduce_only != argument.end() && reduce_only->get<bool>();
    const auto link_id = argument.find("orderLinkId");
    if (link_id != argument.end() && !link_id->is_string()) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: orderLinkId invalid");
    }
    order.order_link_id = text_member(argument, "orderLinkId");
    if (order.order_link_id.size() > LINK_ID_LIMIT) {
        return refusal(BybitVenue::PARAMETER_ERROR,
                       "params error: orderLinkId is longer than 36 characters");
    }
    if (!order.order_link_id.empty() &&
        std::any_of(order_list.begin(), order_list.end(), [&](const Order& other) {
            return other.order_link_id == order.order_link_id;
        })) {
        return refusal(DUPLICATE_LINK_ID, "OrderLinkedID is duplicate");
    }
    order.order_id = std::to_string(next_order_id++);
    order.created = order.updated = now;
    order_list.push_back(order);
    Order& placed = order_list.back();
    BybitOperationOutcome outcome = taken(placed);
    outcome.records.push_back(bybit_order_record(record_of(placed)));
    enter_book(placed, now, outcome.records);
    return outcome;
}

BybitTrading::Order* BybitTrading::find_live(const Json& argument) {
    const std::string order_id = text_member(argument, "orderId");
    const std::string link_id = text_member(argument, "orderLinkId");
    const auto found = std::find_if(order_list.begin(), order_list.end(), [&](const Order& order) {
        return order.category == text_member(argument, "category") &&
               order.symbol == text_member(argument, "symbol") &&
               (order_id.empty() ? order.order_link_id == link_id : order.order_id == order_id);
    });
    return found == order_list.end() || !live(*found) ? nullptr : &*found;
}

BybitOperationOutcome BybitTrading::amend(const Json& argument, std::int64_t now) {
    if (text_member(argument, "orderId").empty() && text_member(argument, "orderLinkId").empty()) {
        return refusal(BybitVenue::PARAMETER_ERROR,
                       "params error: orderId or orderLinkId is required");
    }
    Order* order = find_live(argument);
    if (!order) return refusal(ORDER_UNKNOWN, "order not exists or too late to replace");
    const BybitInstrument& instrument = *instrument_of(order->category, order->symbol);
    const bool has_price = argument.contains("price");
    const bool has_qty = argument.contains("qty");
    if (!has_price && !has_qty) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: price or qty is required");
    }
    const auto price = positive_number(text_member(argument, "price"));
    if (has_price && (!price || order->order_type == "Market" ||
                      !multiple_of(*price, number_or_zero(instrument.tick_size)))) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: price invalid");
    }
    const auto qty = positive_number(text_member(argument, "qty"));
    if (has_qty && (!qty || !multiple_of(*qty, number_or_zero(instrument.qty_step)) ||
                    *qty <= order->filled)) {
        return refusal(BybitVenue::PARAMETER_ERROR, "params error: qty invalid");
    }
    if (price) order->price = *price;
    if (qty) order->qty = *qty;
    order->updated = now;
    BybitOperationOutcome outcome = taken(*order);
    outcome.records.push_back(bybit_order_record(record_of(*order)));
    enter_book(*order, now, outcome.records);
    return outcome;
}

BybitOperationOutcome BybitTrading::cancel(const Json& argument, std::int64_t now) {
    if (text_member(argument, "orderId").empty() && text_member(argument, "orderLinkId").empty()) {
        return refusal(BybitVenue::PARAMETER_ERROR,
                       "params error: orderId or orderLinkId is required");
    }
    Order* order = find_live(argument);
    if (!order) return refusal(ORDER_UNKNOWN, "order not exists or too late to cancel");
    BybitOperationOutcome outcome = taken(*order);
    end(*order, "CancelByUser", "EC_PerCancelRequest", now, outcome.records);
    return outcome;
}

void BybitTrading::enter_book(Order& order, std::int64_t now, Records& records) {
    const auto book = books.find({order.category, order.symbol});
    const bool buy = order.side == "Buy";
    std::vector<BookLevel> levels;
    if (book != books.end()) levels = buy ? book->second.asks : book->second.bids;
    const bool market = order.order_type == "Market";
    const auto limit = market ? std::nullopt : std::optional<double>(order.price);
    const auto trades = taker_trades(levels, buy, limit, order.qty - order.filled);
    if (order.time_in_force == "PostOnly" && !market) {
        if (!trades.empty()) end(order, "UNKNOWN", "EC_PostOnlyWillTakeLiquidity", now, records);
        return;
    }
    if (order.time_in_force == "FOK") {
        double available = 0;
        for (const auto& trade : trades) available += trade.size;
        if (available + 1e-12 < order.qty - order.filled) {
            end(order, "UNKNOWN", "EC_CancelForNoFullFill", now, records);
            return;
        }
    }
    for (const auto& trade : trades) fill(order, trade.price, trade.size, false, now, records);
    if (live(order) && (market || order.time_in_force == "IOC")) {
        end(order, "UNKNOWN", "EC_NoImmediateQtyToFill", now, records);
    }
}

std::vector<Json> BybitTrading::move_book(const std::string& category, const std::string& symbol,
                                          const std::vector<BybitLevel>& asks,
                                          const std::vector<BybitLevel>& bids, std::int64_t now) {
    std::lock_guard lock(mutex);
    Records records;
    if (!instrument_of(category, symbol)) return records;
    const Book book{numeric_levels(asks), numeric_levels(bids)};
    books[{category, symbol}] = book;
    for (Order& order : order_list) {
        if (order.category != category || order.symbol != symbol || !live(order) ||
            order.order_type == "Market") {
            continue;
        }
        const bool buy = order.side == "Buy";
        // A resting order trades at its own price, once per move.
        const double size =
            resting_trade(buy ? book.asks : book.bids, buy, order.price, order.qty - order.filled);
        if (size > 0) fill(order, order.price, size, true, now, records);
    }
    return records;
}

void BybitTrading::fill(Order& order, double price, double size, bool maker, std::int64_t now,
                        Records& records) {
    const BybitInstrument& instrument = *instrument_of(order.category, order.symbol);
    const double value = order.category == "inverse" ? size / price : size * price;
    const double fee = value * (maker ? MAKER_RATE : TAKER_RATE);
    order.filled += size;
    order.value += value;
    order.fee += fee;
    if (order.category != "spot") {
        const double closed = move_position(order, price, size);
        if (closed != 0) order.closed_pnl += closed - fee;
    }
    const double step = number_or_zero(instrument.qty_step);
    order.status = order.qty - order.filled < step / 2 ? "Filled" : "PartiallyFilled";
    order.updated = now;
    records.push_back(bybit_order_record(record_of(order)));

    BybitExecution execution;
    execution.category = order.category;
    execution.symbol = order.symbol;
    execution.exec_id =
        "e0000000-0000-4000-8000-" + std::to_string(100000000000 + execution_list.size());
    execution.order_id = order.order_id;
    execution.order_link_id = order.order_link_id;
    execution.side = order.side;
    execution.order_type = order.order_type;
    execution.order_price = decimal_text(order.price);
    execution.order_qty = decimal_text(order.qty);
    execution.leaves_qty = decimal_text(live(order) ? order.qty - order.filled : 0);
    execution.exec_price = decimal_text(price);
    execution.exec_qty = decimal_text(size);
    execution.exec_value = decimal_text(value);
    execution.exec_fee = decimal_text(fee);
    execution.fee_rate = decimal_text(maker ? MAKER_RATE : TAKER_RATE);
    execution.is_maker = maker;
    execution.exec_time = std::to_string(now);
    execution_list.push_back(execution);
}

void BybitTrading::end(Order& order, const std::string& cancel_type,
                       const std::string& reject_reason, std::int64_t now, Records& records) {
    // Only spot keeps a separate status for an order cancelled after a partial fill.
    order.status =
        order.category == "spot" && order.filled > 0 ? "PartiallyFilledCanceled" : "Cancelled";
    order.cancel_type = cancel_type;
    order.reject_reason = reject_reason;
    order.updated = now;
    records.push_back(bybit_order_record(record_of(order)));
}

double BybitTrading::move_position(const Order& order, double price, double size) {
    auto position =
        std::find_if(position_list.begin(), position_list.end(), [&](const BybitPosition& entry) {
            return entry.category == order.category && entry.symbol == order.symbol;
        });
    if (position == position_list.end()) {
        position_list.push_back({order.category, order.symbol, "", "0", "0", "", "0", "0"});
        position = std::prev(position_list.end());
    }
    const double held = (position->side == "Sell" ? -1 : 1) * number_or_zero(position->size);
    double average = number_or_zero(position->avg_price);
    const double change = order.side == "Buy" ? size : -size;
    double closed_profit = 0;
    if (held == 0 || (held > 0) == (change > 0)) {
        average = (average * std::fabs(held) + price * size) / (std::fabs(held) + size);
    } else {
        const double closed = std::min(std::fabs(held), size);
        const double direction = held > 0 ? 1 : -1;
        closed_profit = order.category == "inverse" ? direction * closed * (1 / average - 1 / price)
                                                    : direction * closed * (price - average);
        if (size > std::fabs(held)) average = price;
    }
    const double step = number_or_zero(instrument_of(order.category, order.symbol)->qty_step);
    double now_held = held + change;
    if (std::fabs(now_held) < step / 2) now_held = 0;
    position->side = now_held > 0 ? "Buy" : now_held < 0 ? "Sell" : "";
    position->size = decimal_text(std::fabs(now_held));
    position->avg_price = now_held == 0 ? "0" : decimal_text(average);
    position->mark_price = decimal_text(price);
    return closed_profit;
}

BybitOrderRecord BybitTrading::record_of(const Order& order) const {
    BybitOrderRecord record;
    record.category = order.category;
    record.symbol = order.symbol;
    record.order_id = order.order_id;
    record.order_link_id = order.order_link_id;
    record.side = order.side;
    record.order_type = order.order_type;
    record.time_in_force = order.time_in_force;
    record.price = decimal_text(order.price);
    record.qty = decimal_text(order.qty);
    record.order_status = order.status;
    record.cancel_type = order.cancel_type;
    record.reject_reason = order.reject_reason;
    if (order.filled > 0) {
        record.avg_price = decimal_text(order.category == "inverse" ? order.filled / order.value
                                                                    : order.value / order.filled);
    }
    const double leaves = live(order) ? order.qty - order.filled : 0;
    record.leaves_qty = decimal_text(leaves);
    record.leaves_value =
        decimal_text(order.category == "inverse" && order.price > 0 ? leaves / order.price
                                                                    : leaves * order.price);
    record.cum_exec_qty = decimal_text(order.filled);
    record.cum_exec_value = decimal_text(order.value);
    record.cum_exec_fee = decimal_text(order.fee);
    record.closed_pnl = decimal_text(order.closed_pnl);
    record.reduce_only = order.reduce_only;
    record.created_time = std::to_string(order.created);
    record.updated_time = std::to_string(order.updated);
    return record;
}

}  // namespace tavro::test
