/*
 * Simulates the trading side of an OKX account in memory. A request frame enters through operate,
 * is checked and stored as an order, then meets the last known book; a new book or a venue-side
 * call can trade or end it later. Both paths meet in fill and cancel_with, which change the order,
 * cash and positions and append the resulting channel messages to a list handed back to the
 * caller. Queries read the same state. One mutex guards it: the public entry points lock it, and
 * the helpers they call expect it to be held.
 */
#include "support/okx_venue_trading.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/venue_matching.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const char* const NOT_A_LOT_MULTIPLE = "51121";
const char* const INSUFFICIENT_BALANCE = "51008";
const char* const DUPLICATE_CLIENT_ID = "51016";
const char* const CANCEL_UNKNOWN = "51400";
const char* const AMEND_UNKNOWN = "51503";
// The cancellation sources of the "orders" channel.
const char* const CANCELED_BY_SYSTEM = "0";
const char* const CANCELED_BY_USER = "1";
const char* const POST_ONLY_WOULD_TAKE = "31";
const char* const IOC_REMAINDER = "14";
const char* const FOK_INCOMPLETE = "13";

// A positive number written as OKX writes one (a decimal in a string); nothing otherwise.
std::optional<double> positive_number(const Json& object, const char* name) {
    // The qualified name reaches the one-argument helper of the enclosing namespace. Unqualified,
    // the name would find only this two-argument function, which hides the other.
    return tavro::test::positive_number(text_member(object, name));
}

// The level must come from the opposite side of the book. Equality counts: a buy at 100 crosses
// asks at 99.5 and at 100, but not one at 100.5.
bool crosses(const std::string& side, double price, const OkxBookLevel& level) {
    return side == "buy" ? level.price <= price : level.price >= price;
}

std::string upper_case(std::string text) {
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string insufficient(const std::string& currency) {
    return "Order failed. Insufficient " + currency + " balance in account";
}

// OKX's reply to an order operation: "code" "0" when every item succeeded, "1" when every one
// failed.
std::string operation_reply(const Json& request_id, const std::string& op, const Json& item) {
    // The factor 1000 turns milliseconds into microseconds, so the last three digits are zero.
    // Both time fields share this one stamp.
    const std::string stamp = std::to_string(OkxTrading::now_milliseconds() * 1000);
    // The reply carries exactly one item, so that item's own code decides the outer one; a partial
    // success cannot arise.
    const bool failed = item.at("sCode") != "0";
    return Json{{"id", request_id},
                {"op", op},
                {"data", Json::array({item})},
                {"code", failed ? "1" : "0"},
                {"msg", ""},
                {"inTime", stamp},
                {"outTime", stamp}}
        .dump();
}

// Answers a frame whose arguments cannot be read at all. There is no item to blame, so "data" is
// empty and the error sits in the outer code.
std::string format_error(const Json& request_id, const std::string& op) {
    const std::string stamp = std::to_string(OkxTrading::now_milliseconds() * 1000);
    return Json{
        {"id", request_id},      {"op", op},        {"data", Json::array()}, {"code", "60013"},
        {"msg", "Invalid args"}, {"inTime", stamp}, {"outTime", stamp}}
        .dump();
}

// Venue ids and bill ids grow with time: a page holds the newest first, and "after" an id the
// older ones.
std::int64_t id_bound(const std::string& after) {
    // Callers keep ids strictly below the bound, so an empty "after" must give the largest value
    // to let the newest entries through. Text that does not start with a number gives 0, which no
    // positive id lies below.
    return after.empty() ? INT64_MAX : std::strtoll(after.c_str(), nullptr, 10);
}

}  // namespace

// Uses the system clock rather than a steady one, because the result is shown as a Unix timestamp.
// It can therefore step backwards if the system time is changed.
std::int64_t OkxTrading::now_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

OkxTrading::OkxTrading(const Json& records, const OkxBalances& balances) {
    // Adding instead of assigning merges entries whose names differ only in case: "usdt" 5 and
    // "USDT" 7 give USDT 12.
    for (const auto& [currency, amount] : balances) cash[upper_case(currency)] += amount;
    for (const Json& record : records) {
        Instrument instrument;
        instrument.inst_type = text_member(record, "instType");
        instrument.inst_id = text_member(record, "instId");
        // A missing or non-integer code leaves the field at its default. instrument_of treats 0 as
        // having no code.
        const auto code = record.find("instIdCode");
        if (code != record.end() && code->is_number_integer())
            instrument.code = code->get<std::int64_t>();
        // Missing or non-positive values fall back to defaults, so later divisions and multiple
        // checks have something to work with. A contract value of 1 lets spot share the linear
        // formula: notional is then simply size times price.
        instrument.tick = positive_number(record, "tickSz").value_or(0.01);
        instrument.lot = positive_number(record, "lotSz").value_or(1);
        instrument.contract_value = positive_number(record, "ctVal").value_or(1);
        instrument.inverse = text_member(record, "ctType") == "inverse";
        instrument.settle_currency = upper_case(text_member(record, "settleCcy"));
        // Records without a settlement currency, as for spot pairs, settle in the quote currency.
        // Fees and trade proceeds are booked there.
        if (instrument.settle_currency.empty())
            instrument.settle_currency = upper_case(text_member(record, "quoteCcy"));
        instrument.base_currency = upper_case(text_member(record, "baseCcy"));
        // The part before the first dash stands in for a missing base currency: "BTC-USDT-SWAP"
        // gives "BTC". Without a dash, find returns npos and the whole id is used.
        if (instrument.base_currency.empty())
            instrument.base_currency = instrument.inst_id.substr(0, instrument.inst_id.find('-'));
        instrument.max_leverage = positive_number(record, "lever").value_or(1);
        // A later record with the same id replaces the earlier one.
        instruments[instrument.inst_id] = instrument;
    }
}

// Returns nothing for an operation that is not an order operation, which leaves the frame to the
// caller. Otherwise there is an outcome, even for a refusal, holding the reply and the channel
// messages it caused.
std::optional<OkxOperationOutcome> OkxTrading::operate(const Json& frame) {
    const std::string op = text_member(frame, "op");
    if (op != "order" && op != "amend-order" && op != "cancel-order") return std::nullopt;
    // The id is echoed as received, whatever its JSON type, so that the client can match the reply
    // to its request.
    const Json request_id = frame.contains("id") ? frame.at("id") : Json("");
    const auto args = frame.find("args");
    // Just one item per frame is accepted. An empty list or a batch of two gets the format error
    // and changes no state.
    if (args == frame.end() || !args->is_array() || args->size() != 1 ||
        !args->front().is_object()) {
        return OkxOperationOutcome{format_error(request_id, op), {}};
    }
    // Held until the outcome is complete. place, amend and cancel take no lock themselves, so they
    // must be reached with it held.
    std::lock_guard lock(mutex);
    if (op == "order") return place(request_id, args->front());
    if (op == "amend-order") return amend(request_id, args->front());
    return cancel(request_id, args->front());
}

// A given instId decides alone: if it is unknown the result is null, even when a valid instIdCode
// stands beside it. The pointer leads into the instruments map, which is filled by the
// constructor.
const OkxTrading::Instrument* OkxTrading::instrument_of(const Json& argument) const {
    const std::string inst_id = text_member(argument, "instId");
    if (!inst_id.empty()) {
        const auto found = instruments.find(inst_id);
        return found == instruments.end() ? nullptr : &found->second;
    }
    const auto code = argument.find("instIdCode");
    if (code == argument.end() || !code->is_number_integer()) return nullptr;
    for (const auto& [id, instrument] : instruments) {
        // Instruments without a code hold 0. Skipping them keeps a request with code 0 from
        // matching the first of them.
        if (instrument.code != 0 && instrument.code == code->get<std::int64_t>())
            return &instrument;
    }
    return nullptr;
}

// Finds the order that an amend or cancel request means, or null if it has ended, belongs to
// another instrument or no id was given. The pointer leads into orders, so use it only while the
// lock is held.
OkxTrading::Order* OkxTrading::find_live(const Json& argument) {
    const Instrument* instrument = instrument_of(argument);
    const std::string ord_id = text_member(argument, "ordId");
    const std::string cl_ord_id = text_member(argument, "clOrdId");
    if (!instrument || (ord_id.empty() && cl_ord_id.empty())) return nullptr;
    for (Order& order : orders) {
        if (order.inst_id != instrument->inst_id || !order.live()) continue;
        // The venue id wins when both ids are present; the client id is then not compared.
        if (ord_id.empty() ? order.cl_ord_id == cl_ord_id : order.ord_id == ord_id) return &order;
    }
    return nullptr;
}

// Runs its checks one after another, and the first failure answers with its own code. Until all
// have passed nothing is stored, so a refused order leaves no trace in lists and sends no channel
// message.
OkxOperationOutcome OkxTrading::place(const Json& request_id, const Json& argument) {
    const std::string cl_ord_id = text_member(argument, "clOrdId");
    const auto refuse = [&](const std::string& code, const std::string& message) {
        return OkxOperationOutcome{operation_reply(request_id, "order",
                                                   Json{{"clOrdId", cl_ord_id},
                                                        {"ordId", ""},
                                                        {"tag", ""},
                                                        {"sCode", code},
                                                        {"sMsg", message}}),
                                   {}};
    };
    const Instrument* instrument = instrument_of(argument);
    if (!instrument) return refuse(UNKNOWN_INSTRUMENT, "Instrument ID does not exist");
    Order order;
    order.side = text_member(argument, "side");
    if (order.side != "buy" && order.side != "sell")
        return refuse(PARAMETER_ERROR, "Parameter side error");
    order.ord_type = text_member(argument, "ordType");
    static const std::vector<std::string> types = {"market", "limit", "post_only", "ioc", "fok"};
    if (std::find(types.begin(), types.end(), order.ord_type) == types.end()) {
        return refuse(PARAMETER_ERROR, "Parameter ordType error");
    }
    const auto size = positive_number(argument, "sz");
    if (!size) return refuse(PARAMETER_ERROR, "Parameter sz error");
    if (!multiple_of(*size, instrument->lot)) {
        return refuse(NOT_A_LOT_MULTIPLE, "Order quantity must be a multiple of the lot size.");
    }
    // A market order has no limit, so any "px" sent with it is ignored rather than checked.
    if (order.ord_type != "market") {
        const auto price = positive_number(argument, "px");
        if (!price || !multiple_of(*price, instrument->tick)) {
            return refuse(PARAMETER_ERROR, "Parameter px error");
        }
        order.price = *price;
    }
    // Only live orders block a client id, so it can be used again once its order is filled or
    // canceled. Orders without a client id never clash with each other.
    if (!cl_ord_id.empty() && std::any_of(orders.begin(), orders.end(), [&](const Order& other) {
            return other.cl_ord_id == cl_ord_id && other.live();
        })) {
        return refuse(DUPLICATE_CLIENT_ID, "Duplicated client order ID");
    }
    const auto reduce_only = argument.find("reduceOnly");
    // Accepts both the JSON boolean and the text "true"; anything else, or a missing member, means
    // false.
    order.reduce_only =
        reduce_only != argument.end() && (*reduce_only == true || *reduce_only == "true");
    order.td_mode = text_member(argument, "tdMode");
    // Without a stated mode, spot trades in cash and derivatives on cross margin.
    if (order.td_mode.empty()) order.td_mode = instrument->spot() ? "cash" : "cross";
    order.cl_ord_id = cl_ord_id;
    order.inst_id = instrument->inst_id;
    order.size = *size;
    // The funds check needs the side, price, mode and instrument, so it comes after those fields
    // are set. The 0 says that this order has nothing committed yet; amend passes the old
    // commitment there.
    if (const auto currency = unpaid(order, order.size, 0)) {
        return refuse(INSUFFICIENT_BALANCE, insufficient(*currency));
    }
    // Ids are drawn only for accepted orders and grow by one, which the paging by "after" relies
    // on.
    order.ord_id = std::to_string(next_order_id++);
    order.state = "live";
    order.created = order.updated = now_milliseconds();
    orders.push_back(order);
    // push_back stored a copy. From here on the stored order must be used, since fills applied to
    // the local one would be lost.
    Order& placed = orders.back();

    OkxOperationOutcome outcome;
    outcome.reply = operation_reply(request_id, "order",
                                    Json{{"clOrdId", cl_ord_id},
                                         {"ordId", placed.ord_id},
                                         {"tag", ""},
                                         {"sCode", "0"},
                                         {"sMsg", "Order placed"}});
    // The "live" message is built before the order meets the book, so a client sees the order
    // appear before any of its fills or its cancellation.
    outcome.pushes.push_back(order_push(placed, Json::object()));
    enter_book(placed, outcome.pushes);
    return outcome;
}

// Changes price, size or both of a live order. All checks work on a copy, so a refused amendment
// leaves the order as it was. An accepted one may trade at once.
OkxOperationOutcome OkxTrading::amend(const Json& request_id, const Json& argument) {
    const std::string request = text_member(argument, "reqId");
    const auto answer = [&](const std::string& ord_id, const std::string& code,
                            const std::string& message) {
        // An empty ord_id means that no order was found; the reply then repeats the id the client
        // sent.
        return operation_reply(
            request_id, "amend-order",
            Json{{"clOrdId", text_member(argument, "clOrdId")},
                 {"ordId", ord_id.empty() ? text_member(argument, "ordId") : ord_id},
                 {"reqId", request},
                 {"sCode", code},
                 {"sMsg", message}});
    };
    Order* order = find_live(argument);
    if (!order) {
        return {answer("", AMEND_UNKNOWN,
                       "Order modification failed as the order has been filled, canceled or "
                       "does not exist"),
                {}};
    }
    const Instrument& instrument = instruments.at(order->inst_id);
    const bool has_price = argument.contains("newPx");
    const bool has_size = argument.contains("newSz");
    // A member that is present but unusable gives an empty optional. The has_ flags tell that
    // case, which is refused, from an absent member, which leaves the old value in place.
    const auto price = positive_number(argument, "newPx");
    const auto size = positive_number(argument, "newSz");
    if ((!has_price && !has_size) ||
        (has_price && (!price || !multiple_of(*price, instrument.tick))) ||
        order->ord_type == "market") {
        return {answer(order->ord_id, PARAMETER_ERROR, "Parameter newPx error"), {}};
    }
    // The new size is the total, including what has already traded. With 4 filled, a new size of 4
    // is refused and one of 5 leaves 1 open.
    if (has_size && (!size || !multiple_of(*size, instrument.lot) || *size <= order->filled)) {
        return {answer(order->ord_id, NOT_A_LOT_MULTIPLE,
                       "Order quantity must be a multiple of the lot size."),
                {}};
    }
    Order amended = *order;
    if (price) amended.price = *price;
    if (size) amended.size = *size;
    // Only the open part ties up funds. With size 10, filled 4 and new size 12, the check is made
    // for 8 and is given the commitment of the old 6.
    const double open = order->size - order->filled;
    if (const auto currency =
            unpaid(amended, amended.size - amended.filled, commitment(*order, open).second)) {
        return {answer(order->ord_id, INSUFFICIENT_BALANCE, insufficient(*currency)), {}};
    }
    order->price = amended.price;
    order->size = amended.size;
    order->updated = now_milliseconds();
    OkxOperationOutcome outcome{answer(order->ord_id, "0", ""), {}};
    // Built before the order meets the book again, so the confirmation precedes any fill. The
    // extra members override the blanks that order_push writes.
    outcome.pushes.push_back(order_push(*order, Json{{"amendResult", "0"}, {"reqId", request}}));
    // The new price may cross the book. A limit order then takes at once, while a post-only order
    // is canceled.
    enter_book(*order, outcome.pushes);
    return outcome;
}

// On success the reply takes both ids from the stored order, so a client that sent just one of
// them learns the other. On failure it repeats the ids from the request.
OkxOperationOutcome OkxTrading::cancel(const Json& request_id, const Json& argument) {
    Order* order = find_live(argument);
    if (!order) {
        return {operation_reply(request_id, "cancel-order",
                                Json{{"clOrdId", text_member(argument, "clOrdId")},
                                     {"ordId", text_member(argument, "ordId")},
                                     {"sCode", CANCEL_UNKNOWN},
                                     {"sMsg",
                                      "Order cancellation failed as the order has been filled, "
                                      "canceled or does not exist"}}),
                {}};
    }
    OkxOperationOutcome outcome{operation_reply(request_id, "cancel-order",
                                                Json{{"clOrdId", order->cl_ord_id},
                                                     {"ordId", order->ord_id},
                                                     {"sCode", "0"},
                                                     {"sMsg", ""}}),
                                {}};
    cancel_with(*order, CANCELED_BY_USER, outcome.pushes);
    return outcome;
}

// Ends an order but leaves it in orders, where the history queries still find it with its filled
// size. The state and source are set before the message is built, because the message reads them
// from the order.
void OkxTrading::cancel_with(Order& order, const std::string& source,
                             std::vector<OkxPush>& pushes) {
    order.state = "canceled";
    order.cancel_source = source;
    order.updated = now_milliseconds();
    pushes.push_back(order_push(order, Json::object()));
}

// Matches a new or amended order against the opposite side. A buy of 5 at 101 against asks of 2 at
// 100, 1 at 101 and 9 at 102 takes 2 and 1 at those prices. The remaining 2 rest for a limit order
// and are canceled for "ioc". Trading does not reduce the stored levels; only move_book changes
// them.
void OkxTrading::enter_book(Order& order, std::vector<OkxPush>& pushes) {
    const auto book = books.find(order.inst_id);
    std::vector<OkxBookLevel> levels;
    // With no book yet the levels stay empty: limit and post-only orders rest, while market, "ioc"
    // and "fok" orders are canceled.
    if (book != books.end()) levels = order.side == "buy" ? book->second.asks : book->second.bids;
    const bool market = order.ord_type == "market";
    const auto crossing = [&](const OkxBookLevel& level) {
        return market || crosses(order.side, order.price, level);
    };
    // Looking at the front alone is enough only because levels are expected with the best price
    // first.
    const bool takes = !levels.empty() && crossing(levels.front());
    if (order.ord_type == "post_only") {
        // A post-only order must never take, so it is canceled whole before any fill; otherwise it
        // rests.
        if (takes) cancel_with(order, POST_ONLY_WOULD_TAKE, pushes);
        return;
    }
    if (order.ord_type == "fok") {
        // The size within the limit is added up before anything trades, because a "fok" order must
        // fill completely or not at all.
        double available = 0;
        for (const auto& level : levels) {
            if (crossing(level)) available += level.size;
        }
        // The small tolerance absorbs binary rounding: levels of 0.7 and 0.1 add up to slightly
        // less than 0.8 and would otherwise fail an order for 0.8.
        if (available + 1e-12 < order.size - order.filled) {
            cancel_with(order, FOK_INCOMPLETE, pushes);
            return;
        }
    }
    for (const auto& level : levels) {
        // Stops once the order is complete or the prices pass its limit. Later levels are worse
        // still, so none of them could cross.
        if (!order.live() || !crossing(level)) break;
        fill(order, level.price, std::min(level.size, order.size - order.filled), "T", pushes);
    }
    // These types never rest, so whatever the levels did not cover is canceled. A "fok" order
    // needs no such step, as the tally above has already covered its size.
    if (order.live() && (market || order.ord_type == "ioc")) {
        cancel_with(order, IOC_REMAINDER, pushes);
    }
}

// Replaces both sides of one book and lets the resting orders react, oldest first. A buy of 10
// resting at 100 that meets a new best ask of 4 at 99 trades 4 at 100 as maker and keeps 6 open.
// An unknown instrument is ignored.
std::vector<OkxPush> OkxTrading::move_book(const std::string& inst_id,
                                           const std::vector<OkxBookLevel>& asks,
                                           const std::vector<OkxBookLevel>& bids) {
    std::lock_guard lock(mutex);
    std::vector<OkxPush> pushes;
    if (!instruments.contains(inst_id)) return pushes;
    books[inst_id] = Book{asks, bids};
    for (Order& order : orders) {
        if (order.inst_id != inst_id || !order.live()) continue;
        const auto& levels = order.side == "buy" ? asks : bids;
        // A resting order trades at its own price, once per move, at most the crossing level's
        // size.
        if (levels.empty() || !crosses(order.side, order.price, levels.front())) continue;
        fill(order, order.price, std::min(levels.front().size, order.size - order.filled), "M",
             pushes);
    }
    return pushes;
}

// Books one trade: order totals, fill record, cash and position, followed by the messages. The
// size must be positive and no larger than the open part; callers ensure the upper bound with
// std::min or by passing the open part itself.
void OkxTrading::fill(Order& order, double price, double size, const std::string& role,
                      std::vector<OkxPush>& pushes) {
    const Instrument& instrument = instruments.at(order.inst_id);
    const std::int64_t time = now_milliseconds();
    // An inverse contract has a fixed value in quote currency and settles in the base: 10
    // contracts of 100 at 50000 are worth 0.02. A linear one multiplies: 10 contracts of 0.01 at
    // 50000 are worth 5000.
    const double notional = instrument.inverse ? size * instrument.contract_value / price
                                               : size * instrument.contract_value * price;
    const OkxFeeRates& rates = fee_rates_of(instrument);
    // The fee is added to cash below, so a negative rate charges the account and a positive one
    // pays it. At a rate of -0.0005, a notional of 5000 costs 2.5.
    const double fee = notional * (role == "M" ? rates.maker : rates.taker);
    // The size-weighted mean needs the old filled size, so it is computed before that grows. After
    // 2 at 100, a fill of 1 at 103 gives (200 + 103) / 3 = 101.
    order.average_price =
        (order.average_price * order.filled + price * size) / (order.filled + size);
    order.filled += size;
    order.fee += fee;
    // Sizes are multiples of the lot, so less than half a lot left can only be rounding residue.
    // An exact comparison with zero could leave such an order open for good.
    order.state = order.size - order.filled < instrument.lot / 2 ? "filled" : "partially_filled";
    order.updated = time;
    // Copies the order's ids and side, so the trade can still be listed after forget has removed
    // the order.
    const Fill record{std::to_string(next_trade_id++),
                      order.ord_id,
                      order.cl_ord_id,
                      order.inst_id,
                      order.side,
                      price,
                      size,
                      fee,
                      role,
                      time};
    fill_records.push_back(record);
    cash[instrument.settle_currency] += fee;
    pushes.push_back(order_push(order, Json{{"tradeId", record.trade_id},
                                            {"fillPx", decimal_text(price)},
                                            {"fillSz", decimal_text(size)},
                                            {"fillFee", decimal_text(fee)},
                                            {"fillTime", std::to_string(time)},
                                            {"execType", role}}));
    // Signed from the account's view: a buy adds to the holding, a sell takes from it.
    const double change = order.side == "buy" ? size : -size;
    if (instrument.spot()) {
        // Spot swaps one currency for the other. Buying 2 at 100 adds 2 of the base currency and
        // takes 200 of the settlement currency, apart from the fee already booked.
        cash[instrument.base_currency] += change;
        cash[instrument.settle_currency] -= change * price;
    } else {
        Position& position = position_records[order.inst_id];
        // operator[] creates the position on the first trade; a creation time of 0 marks it as
        // new.
        if (position.created == 0) position.created = time;
        // For derivatives only the profit on the closed part reaches cash. trade_position works on
        // contracts and is not given the contract value, so its result is scaled by it afterwards.
        const double closed_profit =
            trade_position(position, change, price, instrument.inverse, instrument.lot);
        cash[instrument.settle_currency] += closed_profit * instrument.contract_value;
        position.updated = time;
        pushes.push_back(positions_push(order.inst_id));
    }
    // Comes last so that it is built after the fee, the proceeds and the position have been
    // booked.
    pushes.push_back(account_push());
}

// The common form of an order for queries and channel messages. Values that do not apply are empty
// texts rather than missing members: "px" for a market order, "avgPx" until something has traded.
Json OkxTrading::order_record(const Order& order) const {
    const Instrument& instrument = instruments.at(order.inst_id);
    return Json{
        {"instType", instrument.inst_type},
        {"instId", order.inst_id},
        {"ordId", order.ord_id},
        {"clOrdId", order.cl_ord_id},
        {"tag", ""},
        {"px", order.ord_type == "market" ? "" : decimal_text(order.price)},
        {"sz", decimal_text(order.size)},
        {"ordType", order.ord_type},
        {"side", order.side},
        {"posSide", "net"},
        {"tdMode", order.td_mode},
        {"accFillSz", decimal_text(order.filled)},
        {"avgPx", order.filled > 0 ? decimal_text(order.average_price) : ""},
        {"state", order.state},
        {"lever", instrument.spot() ? "0" : decimal_text(leverage_of(instrument, order.td_mode))},
        {"fee", decimal_text(order.fee)},
        {"feeCcy", instrument.settle_currency},
        {"pnl", "0"},
        {"category", "normal"},
        {"reduceOnly", order.reduce_only ? "true" : "false"},
        {"cancelSource", order.cancel_source},
        {"cTime", std::to_string(order.created)},
        {"uTime", std::to_string(order.updated)}};
}

// Wraps an order in an "orders" channel message. The event members are blanked first, so each
// message has the same set of keys, and then extra fills in those that belong to this event. The
// instrument type and id accompany the text separately.
OkxPush OkxTrading::order_push(const Order& order, const Json& extra) const {
    Json record = order_record(order);
    for (const char* name : {"tradeId", "fillPx", "fillSz", "fillFee", "fillTime", "execType",
                             "amendResult", "reqId"}) {
        record[name] = "";
    }
    record["code"] = "0";
    record["msg"] = "";
    for (const auto& [name, value] : extra.items()) record[name] = value;
    const Json arg = {{"channel", "orders"}, {"instType", "ANY"}};
    return {"orders", Json{{"arg", arg}, {"data", Json::array({record})}}.dump(),
            instruments.at(order.inst_id).inst_type, order.inst_id};
}

// The "posId" is derived from the instrument code, so it stays the same over the life of the
// position: code 12 gives 700000012. A flat position shows an empty average price.
Json OkxTrading::position_record(const std::string& inst_id, const Position& position) const {
    const Instrument& instrument = instruments.at(inst_id);
    return Json{{"instType", instrument.inst_type},
                {"instId", inst_id},
                {"mgnMode", "cross"},
                {"posId", std::to_string(700000000 + instrument.code)},
                {"posSide", "net"},
                {"pos", decimal_text(position.size)},
                {"ccy", instrument.settle_currency},
                {"avgPx", position.size == 0 ? "" : decimal_text(position.average_price)},
                {"upl", "0"},
                {"lever", decimal_text(leverage_of(instrument, "cross"))},
                {"liqPx", ""},
                {"mgnRatio", ""},
                {"cTime", std::to_string(position.created)},
                {"uTime", std::to_string(position.updated)}};
}

// The position must already exist, since at() throws otherwise; fill creates it before calling
// this.
OkxPush OkxTrading::positions_push(const std::string& inst_id) const {
    const Json arg = {{"channel", "positions"}, {"instType", "ANY"}};
    const Json record = position_record(inst_id, position_records.at(inst_id));
    return {"positions", Json{{"arg", arg}, {"data", Json::array({record})}}.dump(),
            instruments.at(inst_id).inst_type, inst_id};
}

// Estimates where a market order would trade: the best ask for a buy, the best bid for a sell. If
// that side is empty the best price of the other side serves, and 0 means that no price is known.
double OkxTrading::market_price(const std::string& inst_id, bool buy) const {
    const auto book = books.find(inst_id);
    if (book == books.end()) return 0;
    const auto& near = buy ? book->second.asks : book->second.bids;
    const auto& far = buy ? book->second.bids : book->second.asks;
    if (!near.empty()) return near.front().price;
    return far.empty() ? 0 : far.front().price;
}

Json OkxTrading::pending_orders(const std::string& inst_id, const OkxPage& page) const {
    std::lock_guard lock(mutex);
    return listed(
        [&](const Order& order) {
            return order.live() && (inst_id.empty() || order.inst_id == inst_id);
        },
        page);
}

// Walks backwards because orders are appended with growing ids, which yields the newest first. The
// limit counts only orders that are kept. With ids 1 to 5 all matching, "after" 4 and a limit of 2
// return 3 and 2. The caller must hold the lock.
Json OkxTrading::listed(const std::function<bool(const Order&)>& keep, const OkxPage& page) const {
    const std::int64_t before = id_bound(page.after);
    Json data = Json::array();
    for (auto order = orders.rbegin(); order != orders.rend() && data.size() < page.limit;
         ++order) {
        if (keep(*order) && page.holds(order->created) &&
            std::strtoll(order->ord_id.c_str(), nullptr, 10) < before) {
            data.push_back(order_record(*order));
        }
    }
    return data;
}

// Finds one order in any state. The search starts at the newest, so a client id that was used
// again gives its latest order. The venue id wins if both are given.
OkxAccountOutcome OkxTrading::order(const std::string& inst_id, const std::string& ord_id,
                                    const std::string& cl_ord_id) const {
    std::lock_guard lock(mutex);
    if (!instruments.contains(inst_id)) return parameter_error("instId");
    if (ord_id.empty() && cl_ord_id.empty()) return parameter_error("ordId");
    for (auto order = orders.rbegin(); order != orders.rend(); ++order) {
        if (order->inst_id != inst_id) continue;
        if (ord_id.empty() ? order->cl_ord_id == cl_ord_id : order->ord_id == ord_id) {
            OkxAccountOutcome outcome;
            outcome.data.push_back(order_record(*order));
            return outcome;
        }
    }
    OkxAccountOutcome unknown;
    unknown.code = ORDER_DOES_NOT_EXIST;
    unknown.message = "Order does not exist";
    return unknown;
}

// Lists filled and canceled orders. Unlike the list of pending orders it requires an instrument
// type, while the instrument id only narrows the result when given.
OkxAccountOutcome OkxTrading::ended_orders(const std::string& inst_type, const std::string& inst_id,
                                           const OkxPage& page) const {
    if (inst_type.empty()) return parameter_error("instType");
    std::lock_guard lock(mutex);
    OkxAccountOutcome outcome;
    outcome.data = listed(
        [&](const Order& order) {
            return !order.live() && instruments.at(order.inst_id).inst_type == inst_type &&
                   (inst_id.empty() || order.inst_id == inst_id);
        },
        page);
    return outcome;
}

// Searches across all instruments. place refuses a client id that a live order already has, so at
// most one order can match an id that is not empty.
OkxTrading::Order* OkxTrading::find_live_by_client_id(const std::string& cl_ord_id) {
    for (Order& order : orders) {
        if (order.cl_ord_id == cl_ord_id && order.live()) return &order;
    }
    return nullptr;
}

// Plays a cancellation started by the venue: there is no reply, only the channel message with the
// system as its source. An unknown or ended id gives an empty list.
std::vector<OkxPush> OkxTrading::cancel_at_venue(const std::string& cl_ord_id) {
    std::lock_guard lock(mutex);
    std::vector<OkxPush> pushes;
    if (Order* order = find_live_by_client_id(cl_ord_id)) {
        cancel_with(*order, CANCELED_BY_SYSTEM, pushes);
    }
    return pushes;
}

std::vector<OkxPush> OkxTrading::cancel_all_at_venue() {
    std::lock_guard lock(mutex);
    std::vector<OkxPush> pushes;
    for (Order& order : orders) {
        if (order.live()) cancel_with(order, CANCELED_BY_SYSTEM, pushes);
    }
    return pushes;
}

// Fills the whole open part at the order's own price as maker, without looking at the book. This
// lets a caller force a fill whatever the market shows.
std::vector<OkxPush> OkxTrading::fill_at_venue(const std::string& cl_ord_id) {
    std::lock_guard lock(mutex);
    std::vector<OkxPush> pushes;
    if (Order* order = find_live_by_client_id(cl_ord_id)) {
        fill(*order, order->price, order->size - order->filled, "M", pushes);
    }
    return pushes;
}

// Removes the order in whatever state it is and sends no message, so later lookups report that it
// does not exist. Its fills, cash and position effects remain.
void OkxTrading::forget(const std::string& cl_ord_id) {
    std::lock_guard lock(mutex);
    std::erase_if(orders, [&](const Order& order) { return order.cl_ord_id == cl_ord_id; });
}

// Pages through trades in the same way as listed does for orders, but by trade id. The bill id
// repeats the trade id, so either one can serve as "after" for the next page.
Json OkxTrading::fills(const std::string& inst_id, const OkxPage& page) const {
    std::lock_guard lock(mutex);
    const std::int64_t before = id_bound(page.after);
    Json data = Json::array();
    for (auto fill = fill_records.rbegin(); fill != fill_records.rend() && data.size() < page.limit;
         ++fill) {
        if ((!inst_id.empty() && fill->inst_id != inst_id) || !page.holds(fill->time) ||
            std::strtoll(fill->trade_id.c_str(), nullptr, 10) >= before) {
            continue;
        }
        const Instrument& instrument = instruments.at(fill->inst_id);
        data.push_back(Json{{"instType", instrument.inst_type},
                            {"instId", fill->inst_id},
                            {"tradeId", fill->trade_id},
                            {"ordId", fill->ord_id},
                            {"clOrdId", fill->cl_ord_id},
                            {"billId", fill->trade_id},
                            {"tag", ""},
                            {"fillPx", decimal_text(fill->price)},
                            {"fillSz", decimal_text(fill->size)},
                            {"side", fill->side},
                            {"posSide", "net"},
                            {"execType", fill->role},
                            {"feeCcy", instrument.settle_currency},
                            {"fee", decimal_text(fill->fee)},
                            {"ts", std::to_string(fill->time)},
                            {"fillTime", std::to_string(fill->time)}});
    }
    return data;
}

Json OkxTrading::positions(const std::string& inst_id) const {
    std::lock_guard lock(mutex);
    Json data = Json::array();
    for (const auto& [id, position] : position_records) {
        // A closed position stays in the records with size 0, so it has to be filtered out here.
        if (position.size != 0 && (inst_id.empty() || id == inst_id)) {
            data.push_back(position_record(id, position));
        }
    }
    return data;
}

Json OkxTrading::balance() const {
    std::lock_guard lock(mutex);
    return balance_record();
}

// Takes no lock, so that code already holding the mutex can build the record; balance is the
// locking way in. Equity equals cash because unrealized profit is reported as 0, and funds tied up
// by orders show as frozen.
Json OkxTrading::balance_record() const {
    const std::string time = std::to_string(now_milliseconds());
    Json details = Json::array();
    for (const auto& [currency, amount] : cash) {
        details.push_back(Json{{"ccy", currency},
                               {"eq", decimal_text(amount)},
                               {"cashBal", decimal_text(amount)},
                               {"availBal", decimal_text(available(currency))},
                               {"availEq", decimal_text(available(currency))},
                               {"frozenBal", decimal_text(committed(currency))},
                               {"upl", "0"},
                               {"uTime", time}});
    }
    return Json::array({Json{{"uTime", time},
                             {"totalEq", "0"},
                             {"adjEq", "0"},
                             {"imr", "0"},
                             {"mmr", "0"},
                             {"mgnRatio", ""},
                             {"availEq", "0"},
                             {"details", details}}});
}

}  // namespace tavro::test
