/*
 * Plays the trading side of an exchange in memory: it takes order requests as JSON, matches them
 * against the order book last given for the symbol, and keeps the resulting orders and positions.
 * Requests enter through operate, while a test can also act directly by moving the book, filling,
 * cancelling or forgetting an order, or setting positions. Fills go through trade, which updates
 * the order and then the position; cancellations go through end. Each step appends its messages to
 * a list handed down from the entry point, so the caller gets them in the order they happened.
 * Book, orders, positions and id counters are shared by all calls, so a book must be set before an
 * order can match on entry.
 */
#include "support/kucoin_venue_trading.hpp"

#include <algorithm>
#include <iterator>

#include "support/kucoin_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// Every refusal carries this one code, whatever the cause; only the message tells them apart.
const char* const PARAMETER_ERROR = "400100";
// The longest "clientOid" the venue takes.
const std::size_t CLIENT_OID_LIMIT = 40;
// Callers pass the time in milliseconds, but orders and executions keep it in nanoseconds: 1700
// becomes 1700000000.
constexpr std::int64_t nanoseconds_per_millisecond = 1'000'000;
// Less than this is nothing left of an order.
constexpr double nothing_to_fill = 1e-9;

// A refusal has an empty result object and no pushes. Callers return it before they change any
// stored order, so a refused request leaves no trace.
KuCoinOperationOutcome refusal(const std::string& message) {
    return {PARAMETER_ERROR, message, Json::object(), {}};
}

// Statuses 2 and 4 can still trade or be cancelled. The others set here are final: 3 when filled,
// 5 when cancelled without a fill, 6 when cancelled after a partial fill.
bool live(const KuCoinTrading::Order& order) { return order.status == 2 || order.status == 4; }

// A boolean member that may be left out; nothing when it is there but not a boolean.
std::optional<bool> flag(const Json& args, const char* name) {
    const auto found = args.find(name);
    // A missing member counts as false, so an empty result always means a wrong type, such as the
    // text "true".
    if (found == args.end()) return false;
    if (!found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

Json ids_of(const KuCoinTrading::Order& order) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array,
    // and ordered_json keeps the members in this order.
    return {{"orderId", order.order_id}, {"clientOid", order.client_oid}};
}

}  // namespace

// The instrument is checked first, so an unknown symbol is refused for every operation. Any op
// other than the two named ones is handled as a cancellation.
KuCoinOperationOutcome KuCoinTrading::operate(const std::string& op, const Json& args,
                                              const KuCoinInstrument* instrument,
                                              const KuCoinFeeRates& fees, std::int64_t now) {
    if (!instrument) return refusal("Parameter Error: symbol");
    if (op == "uta.order") return place(args, *instrument, fees, now);
    if (op == "uta.amend") return amend(args, *instrument, fees, now);
    return cancel_request(args, now);
}

// Checks run in a fixed order and the first failure decides the message. The order is built in a
// local variable and stored only once all checks have passed.
KuCoinOperationOutcome KuCoinTrading::place(const Json& args, const KuCoinInstrument& instrument,
                                            const KuCoinFeeRates& fees, std::int64_t now) {
    if (text_member(args, "tradeType") != "FUTURES") return refusal("Parameter Error: tradeType");
    Order order;
    order.symbol = instrument.symbol;
    order.inverse = instrument.is_inverse;
    order.unit_size = number_or_zero(instrument.unit_size);
    // A unit size that is missing or not positive falls back to 1, which leaves values and profits
    // unscaled instead of turning them into zero.
    if (order.unit_size <= 0) order.unit_size = 1;
    order.lot = number_or_zero(instrument.lot_size);
    if (order.lot <= 0) order.lot = 1;
    order.client_oid = text_member(args, "clientOid");
    if (order.client_oid.empty() || order.client_oid.size() > CLIENT_OID_LIMIT) {
        return refusal("Parameter Error: clientOid");
    }
    // The search covers finished orders too, so a clientOid stays taken after a fill or a
    // cancellation until forget removes the order.
    if (std::any_of(order_list.begin(), order_list.end(),
                    [&](const Order& other) { return other.client_oid == order.client_oid; })) {
        return refusal("The clientOid already exists.");
    }
    const std::string side = text_member(args, "side");
    if (side != "BUY" && side != "SELL") return refusal("Parameter Error: side");
    order.buy = side == "BUY";
    const std::string order_type = text_member(args, "orderType");
    if (order_type != "LIMIT" && order_type != "MARKET") {
        return refusal("Parameter Error: orderType");
    }
    order.market = order_type == "MARKET";
    if (text_member(args, "sizeUnit") != "UNIT") return refusal("Parameter Error: sizeUnit");
    const auto size = positive_number(text_member(args, "size"));
    if (!size || !multiple_of(*size, number_or_zero(instrument.lot_size))) {
        return refusal("Parameter Error: size");
    }
    order.size = *size;
    // Only a limit order needs a price; one sent with a market order is not read.
    if (!order.market) {
        const auto price = positive_number(text_member(args, "price"));
        if (!price || !multiple_of(*price, number_or_zero(instrument.tick_size))) {
            return refusal("Parameter Error: price");
        }
        order.price = *price;
    }
    const auto post_only = flag(args, "postOnly");
    const auto reduce_only = flag(args, "reduceOnly");
    if (!post_only || !reduce_only) return refusal("Parameter Error: postOnly or reduceOnly");
    // A market order has to take from the book, so its postOnly flag is dropped rather than
    // refused. Without this, enter_book would cancel it as soon as it met a level.
    order.post_only = *post_only && !order.market;
    order.reduce_only = *reduce_only;
    const auto time_in_force = args.find("timeInForce");
    // Leaving the member out or sending "GTC" is accepted. Any other value, including one that is
    // not a string, compares unequal and is refused.
    if (time_in_force != args.end() && *time_in_force != "GTC") {
        return refusal("Parameter Error: timeInForce");
    }
    // The number is taken only after the last check, so refused requests leave no gaps in the
    // order ids.
    order.order_id = std::to_string(next_order_id++);
    order.created = order.updated = now * nanoseconds_per_millisecond;
    order_list.push_back(order);
    // From here on work on the stored copy, since fills written to the local one would be lost.
    // The reference holds because nothing below adds or removes orders.
    Order& placed = order_list.back();
    KuCoinOperationOutcome outcome{KuCoinVenue::SUCCESS, "", ids_of(placed), {}};
    // The opening is reported before matching, so an order that fills at once still shows "OPEN"
    // ahead of its fills.
    push_record(placed, "OPEN", outcome.pushes);
    enter_book(placed, fees, now, outcome.pushes);
    return outcome;
}

// Only the price can change. What was already filled stays, and the remainder meets the book again
// as if it had just arrived, so a better price can fill it at the taker rate.
KuCoinOperationOutcome KuCoinTrading::amend(const Json& args, const KuCoinInstrument& instrument,
                                            const KuCoinFeeRates& fees, std::int64_t now) {
    Order* order = find_live(args, instrument.symbol);
    if (!order) return refusal("The order does not exist or cannot be amended.");
    const auto price = positive_number(text_member(args, "newPrice"));
    if (order->market || !price || !multiple_of(*price, number_or_zero(instrument.tick_size))) {
        return refusal("Parameter Error: newPrice");
    }
    order->price = *price;
    order->updated = now * nanoseconds_per_millisecond;
    KuCoinOperationOutcome outcome{KuCoinVenue::SUCCESS, "", ids_of(*order), {}};
    push_record(*order, "UPDATE", outcome.pushes);
    enter_book(*order, fees, now, outcome.pushes);
    return outcome;
}

// The symbol comes from the request itself here, and must match the order's along with the id.
KuCoinOperationOutcome KuCoinTrading::cancel_request(const Json& args, std::int64_t now) {
    if (text_member(args, "tradeType") != "FUTURES") return refusal("Parameter Error: tradeType");
    Order* order = find_live(args, text_member(args, "symbol"));
    if (!order) return refusal("order_not_exist_or_not_allow_to_cancel");
    KuCoinOperationOutcome outcome{KuCoinVenue::SUCCESS, "", ids_of(*order), {}};
    end(*order, "USER", now, outcome.pushes);
    return outcome;
}

// The order id wins when both ids are given, and the clientOid is then ignored. The result is null
// for a finished order as well as for an unknown one. The pointer refers into order_list, so use
// it before orders are added or removed.
KuCoinTrading::Order* KuCoinTrading::find_live(const Json& args, const std::string& symbol) {
    const std::string order_id = text_member(args, "orderId");
    const std::string client_oid = text_member(args, "clientOid");
    if (order_id.empty() && client_oid.empty()) return nullptr;
    const auto found = std::find_if(order_list.begin(), order_list.end(), [&](const Order& order) {
        return order.symbol == symbol &&
               (order_id.empty() ? order.client_oid == client_oid : order.order_id == order_id);
    });
    return found == order_list.end() || !live(*found) ? nullptr : &*found;
}

// Takes either kind of id. Being live is part of the search, so a finished order whose id matches
// does not hide a live one further on.
KuCoinTrading::Order* KuCoinTrading::find_live(const std::string& id) {
    const auto found = std::find_if(order_list.begin(), order_list.end(), [&](const Order& order) {
        return live(order) && (order.client_oid == id || order.order_id == id);
    });
    return found == order_list.end() ? nullptr : &*found;
}

// Matches an order that has just arrived or been repriced, as the taker, for the size still open.
// Whatever a limit order has left afterwards rests until move_book or fill reaches it.
void KuCoinTrading::enter_book(Order& order, const KuCoinFeeRates& fees, std::int64_t now,
                               Pushes& pushes) {
    const auto book = books.find(order.symbol);
    std::vector<BookLevel> levels;
    // A buy takes from the asks and a sell from the bids. The levels are a copy, so fills do not
    // reduce the stored book and the next order meets the full sizes again. With no book there are
    // no trades.
    if (book != books.end()) levels = order.buy ? book->second.asks : book->second.bids;
    const auto limit = order.market ? std::nullopt : std::optional<double>(order.price);
    const auto trades = taker_trades(levels, order.buy, limit, order.size - order.filled);
    if (order.post_only) {
        // One possible trade is enough to cancel the whole post-only order, before any of it
        // fills.
        if (!trades.empty()) end(order, "POST_ONLY", now, pushes);
        return;
    }
    for (const auto& level : trades) {
        trade(order, level.price, level.size, false, fees, now, pushes);
    }
    // What a market order cannot fill at once is cancelled.
    if (order.market && live(order)) end(order, "IOC", now, pushes);
}

// Replaces both sides of the symbol's book, then offers it to the resting orders in the order they
// were placed. Each order is measured against the whole new book; sizes used by one are not taken
// away from the next.
std::vector<KuCoinPush> KuCoinTrading::move_book(const KuCoinInstrument& instrument,
                                                 const std::vector<KuCoinLevel>& asks,
                                                 const std::vector<KuCoinLevel>& bids,
                                                 const KuCoinFeeRates& fees, std::int64_t now) {
    Pushes pushes;
    const Book book{numeric_levels(asks), numeric_levels(bids)};
    books[instrument.symbol] = book;
    for (Order& order : order_list) {
        if (order.symbol != instrument.symbol || !live(order) || order.market) continue;
        const double size = resting_trade(order.buy ? book.asks : book.bids, order.buy, order.price,
                                          order.size - order.filled);
        // A resting order trades at its own limit as maker, even when the book has moved past it:
        // a buy at 100 with asks now at 98 fills at 100.
        if (size > 0) trade(order, order.price, size, true, fees, now, pushes);
    }
    return pushes;
}

// Fills a live order at its own price without looking at the book. The result is empty when no
// live order has the id or the size is not a positive number.
std::optional<std::vector<KuCoinPush>> KuCoinTrading::fill(const std::string& id,
                                                           const std::string& size,
                                                           const KuCoinFeeRates& fees,
                                                           std::int64_t now) {
    Order* order = find_live(id);
    if (!order) return std::nullopt;
    const double left = order->size - order->filled;
    const auto asked = size.empty() ? std::optional<double>(left) : positive_number(size);
    if (!asked) return std::nullopt;
    Pushes pushes;
    // The size is capped at what is open: for an order of 10 with 4 filled, asking for 8 fills 6,
    // and an empty size also fills 6.
    trade(*order, order->price, std::min(*asked, left), true, fees, now, pushes);
    return pushes;
}

std::optional<std::vector<KuCoinPush>> KuCoinTrading::cancel(const std::string& id,
                                                             const std::string& reason,
                                                             std::int64_t now) {
    Order* order = find_live(id);
    if (!order) return std::nullopt;
    Pushes pushes;
    end(*order, reason, now, pushes);
    return pushes;
}

// Removes the order whether live or finished and pushes nothing. Positions built from its fills
// stay, and its clientOid can be used again.
bool KuCoinTrading::forget(const std::string& id) {
    return std::erase_if(order_list, [&](const Order& order) {
               return order.client_oid == id || order.order_id == id;
           }) > 0;
}

// Books one fill and pushes three messages: the order, the execution, then the position. The
// order's totals are updated first because its record is built from them.
void KuCoinTrading::trade(Order& order, double price, double size, bool maker,
                          const KuCoinFeeRates& fees, std::int64_t now, Pushes& pushes) {
    // Inverse contracts are valued by size over price, others by size times price. With a unit
    // size of 1, 100 contracts at 50 are worth 2 when inverse and 5000 otherwise.
    const double value = (order.inverse ? size / price : size * price) * order.unit_size;
    const double fee = value * (maker ? fees.maker : fees.taker);
    order.filled += size;
    // Kept without the unit size, so record_of can get the average price from it and the filled
    // size alone.
    order.notional += order.inverse ? size / price : size * price;
    order.fee += fee;
    order.updated = now * nanoseconds_per_millisecond;
    // Sums of doubles can miss the exact size: 0.7 and 0.1 filled of 0.8 leave about 1e-16, which
    // must count as complete or the order would stay live.
    const bool complete = order.size - order.filled < nothing_to_fill;
    order.status = complete ? 3 : 4;
    push_record(order, complete ? "FILLED" : "MATCH", pushes);
    KuCoinExecution execution;
    execution.trade_id = std::to_string(next_trade_id++);
    execution.time = order.updated;
    execution.order_id = order.order_id;
    execution.client_oid = order.client_oid;
    execution.symbol = order.symbol;
    execution.fee = decimal_text(fee);
    execution.size = decimal_text(size);
    execution.price = decimal_text(price);
    execution.side = order.buy ? "BUY" : "SELL";
    execution.liquidity = maker ? "MAKER" : "TAKER";
    pushes.push_back(
        {"execution", order.symbol, kucoin_push("execution.UNIFIED", execution_data(execution))});
    move_position(order, price, size, pushes);
}

// Applies one fill to the symbol's net position, starting from zero if there is none. Numbers are
// stored as text, so they are parsed before the change and written back after it.
void KuCoinTrading::move_position(const Order& order, double price, double size, Pushes& pushes) {
    auto position =
        std::find_if(position_list.begin(), position_list.end(),
                     [&](const KuCoinPosition& entry) { return entry.symbol == order.symbol; });
    if (position == position_list.end()) {
        position_list.push_back({order.symbol, "0", "0", "0", "0"});
        // Adding an entry can invalidate the iterator from the search, so it is taken again from
        // the end.
        position = std::prev(position_list.end());
    }
    NetPosition net{number_or_zero(position->size), number_or_zero(position->entry_price)};
    // Sizes are signed: buys add and sells subtract, so a short position is negative.
    trade_position(net, order.buy ? size : -size, price, order.inverse, order.lot);
    // Profit is measured at this fill's price. A short of -3 entered at 100 gains 30 at 90, as
    // both factors are negative; an inverse long of 100 from 50 to 100 gains (0.02 - 0.01) * 100 =
    // 1, both before the unit size. A closed position skips the formula and its division by the
    // average price.
    const double profit = net.size == 0 ? 0
                          : order.inverse
                              ? (1 / net.average_price - 1 / price) * net.size * order.unit_size
                              : (price - net.average_price) * net.size * order.unit_size;
    position->size = decimal_text(net.size);
    position->entry_price = decimal_text(net.average_price);
    position->unrealized_pnl = decimal_text(profit);
    // Pushed before the entry is erased, so a listener sees the closing as a position of size
    // zero.
    pushes.push_back({"position", order.symbol,
                      kucoin_push("position.UNIFIED", position_event_data(*position))});
    // The open positions list a position only while it is open.
    if (net.size == 0) position_list.erase(position);
}

// Replaces the whole list and pushes nothing; later fills build on the entries given here.
void KuCoinTrading::set_positions(std::vector<KuCoinPosition> positions) {
    position_list = std::move(positions);
}

std::vector<KuCoinPosition> KuCoinTrading::positions() const { return position_list; }

// Does not check that the order is live, so callers must. The status depends on earlier fills: 6
// if there were some, 5 if not.
void KuCoinTrading::end(Order& order, const std::string& reason, std::int64_t now, Pushes& pushes) {
    order.status = order.filled > 0 ? 6 : 5;
    order.cancel_reason = reason;
    order.updated = now * nanoseconds_per_millisecond;
    push_record(order, "CANCELED", pushes);
}

void KuCoinTrading::push_record(Order& order, const std::string& event, Pushes& pushes) const {
    // The event is stored on the order as well, so orders() later reports the last one. Status,
    // totals and times must be set before this call, because the record is built from them here.
    order.event = event;
    pushes.push_back(
        {"order", order.symbol, kucoin_push("order.UNIFIED", order_event_data(record_of(order)))});
}

// Lists finished orders along with live ones, in the order they were placed, until forget removes
// them.
std::vector<KuCoinOrderEvent> KuCoinTrading::orders() const {
    std::vector<KuCoinOrderEvent> records;
    for (const auto& order : order_list) records.push_back(record_of(order));
    return records;
}

KuCoinOrderEvent KuCoinTrading::record_of(const Order& order) const {
    KuCoinOrderEvent record;
    record.event = order.event;
    record.symbol = order.symbol;
    record.created = order.created;
    record.updated = order.updated;
    record.client_oid = order.client_oid;
    record.order_id = order.order_id;
    record.side = order.buy ? "BUY" : "SELL";
    record.size = decimal_text(order.size);
    record.price = order.market ? "" : decimal_text(order.price);
    record.filled_size = decimal_text(order.filled);
    // Without a fill there is nothing to divide, so the average is left unset. Fills of 2 at 100
    // and 1 at 103 give 303 / 3 = 101; inverse fills of 100 at 50 and 100 at 100 give 200 / 3,
    // about 66.67.
    if (order.filled > 0) {
        record.average_price = decimal_text(order.inverse ? order.filled / order.notional
                                                          : order.notional / order.filled);
    }
    record.fee = decimal_text(order.fee);
    record.reduce_only = order.reduce_only;
    record.order_type = order.market ? "MARKET" : "LIMIT";
    record.post_only = order.post_only;
    record.status = order.status;
    record.cancel_reason = order.cancel_reason;
    return record;
}

}  // namespace tavro::test
