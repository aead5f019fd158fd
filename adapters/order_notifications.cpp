/*
 * Turns what happens to orders, trades and requests into events broadcast by topic, most of them
 * as a list of text fields, and writes many of them to the console log as well. Order records are
 * read under orders_mutex and trades under trades_mutex; apart from broadcast_stepped_orders, the
 * methods that take these locks themselves release them before sending. Answers to cancellation
 * requests and order trades are filtered so that repeats are not sent again. broadcast_orders and
 * broadcast_trades send again what is currently held.
 */
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

// How many order records a snapshot copies in one hold of orders_mutex.
constexpr std::size_t ORDERS_PER_SLICE = 256;

// Event fields are text, so an enum travels as its number: a value of 2 becomes "2". Renumbering
// an enum therefore changes what receivers read.
template <typename Enum>
std::string decimal(Enum value) {
    return std::to_string(static_cast<std::int32_t>(value));
}

template <typename Tag>
std::string text_of(const currency::Currency<Tag>& amount) {
    return static_cast<std::string>(amount);
}

// A request answered already, by the venue or by the adapter when its answer was taken as lost,
// is not answered again.
void log_answer_to_request_not_pending(const uid& request, const std::string& answer) {
    console::log("Order cancellation request <" + request.text + "> is not pending: its answer <" +
                 answer + "> is not sent");
}

// The integer division drops the part below a millisecond: 1'999'999 ns gives "1".
std::string milliseconds_since_epoch(std::chrono::system_clock::time_point time) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
        1'000'000);
}

}  // namespace

// The message, warning and error variants all end here and differ only in the type number sent as
// the second field.
void Server::notify_journal_record(const std::string& text, const JournalRecordType& type) {
    broadcast_items(events::Broadcast_JournalRecord::topic, {text, decimal(type)});
}

void Server::notify_journal_message(const std::string& text) {
    notify_journal_record(text, JournalRecordType::message);
}

void Server::notify_journal_warning(const std::string& text) {
    notify_journal_record(text, JournalRecordType::warning);
}

void Server::notify_journal_error(const std::string& text) {
    notify_journal_record(text, JournalRecordType::error);
}

void Server::notify_order_accepted(const InternalOrderID& id, const ExternalOrderID& venue_id) {
    console::log("ORDER \"" + id.value + "\" ACCEPTED");
    broadcast_items(events::Broadcast_OrderAccepted::topic, {id.value, venue_id.value});
}

void Server::notify_order_rejected(const InternalOrderID& id, const OrderRejectionReason& reason,
                                   const std::string& text) {
    console::log("ORDER \"" + id.value + "\" REJECTED with reason: " + text);
    broadcast_items(events::Broadcast_OrderRejected::topic, {id.value, decimal(reason), text});
}

void Server::notify_order_cancelled(const InternalOrderID& id,
                                    const ContractQuantity& filled_quantity,
                                    const AssetAmount& average_price, const MarketRole& role,
                                    const AssetAmount& fee, const AssetAmount& pnl,
                                    const OrderCancellationReason& reason,
                                    const std::string& note) {
    console::log("ORDER " + id.value + " CANCELLED");
    broadcast_items(events::Broadcast_OrderCancelled::topic,
                    {id.value, text_of(filled_quantity), text_of(average_price), decimal(role),
                     text_of(fee), text_of(pnl), decimal(reason), note});
}

void Server::notify_order_amend_succeed(const std::string& internal_order_id,
                                        const std::string& venue_order_id,
                                        const std::string& request_id) {
    console::log("ORDER \"" + internal_order_id + "\" AMENDMEND SUCCEED");
    broadcast_items(events::Broadcast_AmendOrderSucceed::topic,
                    {internal_order_id, venue_order_id, request_id});
}

void Server::notify_order_amend_failed(const std::string& internal_order_id,
                                       const std::string& venue_order_id,
                                       const std::string& request_id, const std::string& reason) {
    console::log("ORDER \"" + internal_order_id + "\" AMENDMEND REJECTED with reason: " + reason);
    broadcast_items(events::Broadcast_AmendOrderFailed::topic,
                    {internal_order_id, venue_order_id, request_id, reason});
}

void Server::notify_order_cancellation_request_sent(const uid& request) {
    broadcast_event(events::Broadcast_OrderCancellationRequestSent::topic, request.text);
    console::log("Order cancellation request <" + request.text + "> is sent to exchange");
}

// forget_cancellation_request decides whether this answer counts: it has to come before the
// broadcast, as its false result means the request was answered already. The late answer is then
// only logged, so the receiver does not get both an acceptance and a rejection for one request.
void Server::notify_order_cancellation_request_accepted(const uid& request,
                                                        const InternalOrderID& id,
                                                        const ExternalOrderID& venue_id) {
    if (!forget_cancellation_request(request)) {
        log_answer_to_request_not_pending(request, "accepted");
        return;
    }
    broadcast_items(events::Broadcast_OrderCancellationRequestAccepted::topic,
                    {request.text, id.value, venue_id.value});
    console::log("Order cancellation request <" + request.text + "> is accepted by exchange");
}

void Server::notify_order_cancellation_request_rejected(const uid& request,
                                                        const std::string& reason) {
    if (!forget_cancellation_request(request)) {
        log_answer_to_request_not_pending(request, "rejected: " + reason);
        return;
    }
    broadcast_items(events::Broadcast_OrderCancellationRequestRejected::topic,
                    {request.text, reason});
    console::log("Order cancellation request <" + request.text +
                 "> is rejected by exchange with reason <" + reason + ">");
}

// Taking the pointer by value keeps the order alive until the text is made, even if its other
// holders let it go meanwhile. The dump is made under orders_mutex so that it shows one consistent
// state, and the sending is left until the lock is free.
void Server::notify_order_gone(std::shared_ptr<Order> order) {
    std::string text;
    {
        std::lock_guard lock(orders_mutex);
        text = order->dump();
    }
    broadcast_event(events::Broadcast_OrderGone::topic, std::move(text));
}

void Server::report_order_update(const std::shared_ptr<Order>& order) {
    std::string text;
    {
        std::lock_guard lock(orders_mutex);
        text = order->dump();
    }
    broadcast_event(events::Broadcast_OrderInfo::topic, std::move(text));
}

// Takes no lock, so the caller has to make sure the order cannot change during the dump:
// push_found_order relies on the orders_mutex its caller holds, while broadcast_orders passes
// private copies.
void Server::broadcast_order_info(const Order& order) {
    broadcast_event(events::Broadcast_OrderInfo::topic, order.dump());
}

void Server::broadcast_orders() {
    // Holding pointers lets the later slices reach their orders by index even if the collection
    // changes between two holds of the lock. Orders added after this point are not part of the
    // snapshot.
    std::vector<std::shared_ptr<Order>> held;
    {
        std::lock_guard lock(orders_mutex);
        held.assign(orders.begin(), orders.end());
    }
    // A slice of records at a time is copied under the lock and sent after it: the worker, which
    // needs the lock to send orders, waits for one slice's copy at most, whatever the number held.
    std::vector<Order> slice;
    slice.reserve(std::min(held.size(), ORDERS_PER_SLICE));
    // 600 held orders go out as 0 to 255, 256 to 511 and 512 to 599. The records are copied slice
    // by slice, so a later slice may show changes made after the first was sent.
    for (std::size_t first = 0; first < held.size(); first += ORDERS_PER_SLICE) {
        const std::size_t end = std::min(held.size(), first + ORDERS_PER_SLICE);
        slice.clear();
        {
            std::lock_guard lock(orders_mutex);
            for (std::size_t index = first; index < end; ++index) slice.push_back(*held[index]);
        }
        for (const Order& order : slice) broadcast_order_info(order);
    }
}

// Unlike broadcast_orders, this keeps orders_mutex through the whole sending and covers only
// unfinished orders, so its hold grows with their number.
void Server::broadcast_stepped_orders() {
    std::lock_guard lock(orders_mutex);
    orders.each_unfinished(
        [this](const std::shared_ptr<Order>& order) { broadcast_order_info(*order); });
}

void Server::notify_trade(time_point time, AssetAmount price, ContractQuantity quantity) {
    broadcast_items(events::Broadcast_Trade::topic,
                    {milliseconds_since_epoch(time), price.as_string(false), text_of(quantity)});
}

// The same trade can be reported more than once, for example by check_orders, which passes on each
// trade that came with its answers. The pair of symbol and id identifies it, so equal ids under
// different symbols stay separate trades. Test and insertion share one hold of the lock, so of two
// threads reporting the same trade only one sends it.
void Server::notify_order_trade(statistics::Trade trade) {
    std::string text;
    {
        std::lock_guard lock(trades_mutex);
        auto key = std::make_pair(trade.symbol, trade.id);
        if (trades.contains(key)) return;
        // Made before the trade is moved into the map, which would leave nothing reliable to dump.
        // If the dump throws, the trade is not recorded, and a later report of it is not taken for
        // a repeat.
        text = trade.dump_json().dump();
        trades.emplace(std::move(key), std::move(trade));
    }
    broadcast_event(events::Broadcast_OrderTrade::topic, std::move(text));
}

// Copies the trades under the lock and builds their JSON after it, so notify_order_trade on
// another thread waits only for the copying. The trades go out on the same topic as new ones, so a
// receiver may see a trade again and has to tell it by its symbol and id.
void Server::broadcast_trades() {
    std::vector<statistics::Trade> reported;
    {
        std::lock_guard lock(trades_mutex);
        reported.reserve(trades.size());
        for (const auto& [key, trade] : trades) reported.push_back(trade);
    }
    for (const auto& trade : reported) {
        broadcast_event(events::Broadcast_OrderTrade::topic, trade.dump_json().dump());
    }
}

void Server::notify_funding(const time_point& time, const PercentAmount& rate,
                            const AssetAmount& amount) {
    ipn_server->broadcast(events::Broadcast_Funding(time, rate, amount).raw_event());
}

void Server::notify_mam_autoconversion(const std::string& first, const std::string& second,
                                       const AssetAmount& amount) {
    broadcast_items(events::Broadcast_MAM_Autoconversion::topic, {first, second, text_of(amount)});
}

void Server::notify_set_leverage_succeed() {}

void Server::notify_set_leverage_failed(const std::string&) {}

}  // namespace tavro::adapters
