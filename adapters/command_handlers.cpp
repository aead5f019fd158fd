/*
 * Turns client commands into changes of the server's settings, orders and blockchain tasks.
 * subscribe_command_handlers ties each topic to a member function and wraps it, so that a failing
 * command is reported and does not reach the connection's read loop. A handler checks the payload
 * before it changes anything that the check protects, then stores the setting or passes the work
 * on; order commands also wake the worker. A refusal goes back under the id of the order, request
 * or task when that id can be read, and otherwise through refuse_command or the journal records.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/command_items.hpp"
#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "foundation/json_registry.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

// Shared by the journal text and the stack traces of on_place_order, so that both name the same
// place.
const char* const PLACE_ORDER_CONTEXT = "tavro::adapters::Server::Server()::PlaceOrder";

std::string double_text(double value) {
    // "%f" writes out all integer digits: the largest double has 309 of them, and with a sign, the
    // point and six decimals that makes 317 characters plus the terminator, which fits.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// The items of a string-list command; a command shorter than the handler reads is malformed.
class Items {
public:
    // The number of items is not checked here but at each access, so a handler may leave trailing
    // items unread and surplus ones do no harm.
    Items(const std::shared_ptr<ipn::RawEvent>& event, const char* handler) : handler_(handler) {
        ipn::split_items(event->payload, items_);
    }

    // Indexes count from zero: with two items, index 2 throws "Command carries 2 items, item 2 is
    // missing". The exception ends the handler and is reported by the wrapper in
    // subscribe_command_handlers.
    const std::string& operator[](std::size_t index) const {
        if (index >= items_.size()) {
            throw tavro::exception("Command carries " + std::to_string(items_.size()) +
                                       " items, item " + std::to_string(index) + " is missing",
                                   std::string("tavro::adapters::Server::") + handler_ + "()");
        }
        return items_[index];
    }

private:
    std::vector<std::string> items_;
    // Not owned: the text must outlive this object, which the string literals passed by the
    // handlers do.
    const char* handler_;
};

uid request_uid(const std::string& text) {
    uid result;
    result.set_string_value(text);
    return result;
}

// A setting that the registry could not give back at the next start is refused before it
// changes anything: the field, its broadcasts and the file keep the old value.
void report_refused(const char* command, const std::string& payload) {
    console::error(std::string("Command ") + command +
                       " is refused: the registry cannot hold its value \"" + printable(payload) +
                       "\"",
                   "ERROR");
}

// True, after the console error, when the registry cannot hold `value`.
bool refused(const char* command, const std::string& payload, const nlohmann::json& value) {
    // The test is on the value that would be stored, while the payload serves only the message, so
    // the console shows what the client really sent.
    if (JsonRegistry::can_hold(value)) return false;
    report_refused(command, payload);
    return true;
}

// The number of an integer setting; nothing, after the console error, when it lies outside the
// range that the registry reads back.
template <typename Event>
std::optional<std::int32_t> integer_setting(const char* command,
                                            const std::shared_ptr<ipn::RawEvent>& event) {
    // Only an out-of-range number becomes nothing here. Any other exception from reading the event
    // passes through to the wrapper in subscribe_command_handlers, and the setting stays unchanged
    // in both cases.
    try {
        return Event(event).value;
    } catch (const std::out_of_range&) {
        report_refused(command, event->payload);
        return std::nullopt;
    }
}

// A JSON value's text, cut short with "..." when long, never inside a character.
std::string value_excerpt(const std::string& json_text) {
    if (json_text.size() <= EXCERPT_LENGTH) return json_text;
    // In UTF-8 the bytes after a character's first one have the form 10xxxxxx, which the mask 0xC0
    // shows as 0x80. If the cut falls on the second byte of a two-byte character such as C3 A9,
    // `end` steps back by one and the whole character is left out.
    std::size_t end = EXCERPT_LENGTH;
    while (end > 0 && (static_cast<unsigned char>(json_text[end]) & 0xC0) == 0x80) --end;
    return json_text.substr(0, end) + "...";
}

// Finishes a task that a command could not start: it never joins a queue, and its one update
// tells the client why.
template <typename Task>
void refuse_task(Task& task, const char* command, const std::string& reason) {
    // The state, result and note are set before the caller sends the update, since that update
    // carries this same task to the client.
    task.state = BlockchainTaskState::finished;
    task.result = BlockchainTaskResult::failed;
    task.note = reason;
    console::error(std::string(command) + " <" + task.id.text + "> is refused: " + reason, "ERROR");
}

// The refusal of a task whose id cannot be read: it can be answered only through the journal
// records, which every client receives.
std::string unanswerable_task(const char* command, const std::string& reason,
                              const std::string& payload) {
    // The payload is quoted because the client has no id to go by and can recognise its own
    // command only from the text.
    return std::string(command) + " is refused: " + reason + "; the frame's payload is " +
           quoted_excerpt(payload);
}

std::chrono::system_clock::time_point milliseconds_time(const std::string& text) {
    // Text that does not start with a number makes std::stoull throw, which ends the command. A
    // value of 1700000000000 milliseconds becomes 1700000000000000000 nanoseconds since the
    // clock's epoch.
    auto milliseconds = std::stoull(text);
    return std::chrono::system_clock::time_point(
        std::chrono::nanoseconds(static_cast<std::int64_t>(milliseconds * 1'000'000)));
}

}  // namespace

// Needs ipn_server to be set. The subscriptions keep a plain `this`, so the server must live as
// long as they can be called.
void Server::subscribe_command_handlers() {
    using Member = void (Server::*)(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr&);
    // A malformed or failing command is reported and dropped; the client's connection reads on.
    auto subscribe = [this](std::uint16_t topic, Member handler) {
        ipn_server->subscribe(
            topic, [this, handler](ipn::Server* server, ipn::ServerWebSocketSession* session,
                                   const RawEventPtr& event) {
                // tavro::exception has a clause of its own because it carries a stack trace, which
                // is extended here before it is printed.
                try {
                    (this->*handler)(server, session, event);
                } catch (tavro::exception& e) {
                    e.stacktrace.push_back("tavro::ipn::ServerWebSocketSession::on_read()");
                    console::exception(e, "");
                } catch (const std::exception& e) {
                    console::exception(e, "");
                }
            });
    };
    subscribe(events::Set_Letter::topic, &Server::on_set_letter);
    subscribe(events::Set_UnitID::topic, &Server::on_set_unit_id);
    subscribe(events::Set_CoreID::topic, &Server::on_set_core_id);
    subscribe(events::Set_CoreAddress::topic, &Server::on_set_core_address);
    subscribe(events::Set_Instrument::topic, &Server::on_set_instrument);
    subscribe(events::Set_OrderbookChannel::topic, &Server::on_set_orderbook_channel);
    subscribe(events::Set_Leverage::topic, &Server::on_set_leverage);
    subscribe(events::Set_FundingsRequestInterval::topic,
              &Server::on_set_fundings_request_interval);
    subscribe(events::PlaceOrder::topic, &Server::on_place_order);
    subscribe(events::CancelOrder::topic, &Server::on_cancel_order);
    subscribe(events::CancelAllOrders::topic, &Server::on_cancel_all_orders);
    subscribe(events::PushOrder::topic, &Server::on_push_order);
    subscribe(events::CloseAllPositions::topic, &Server::on_close_all_positions);
    subscribe(events::RequestFundingHistory::topic, &Server::on_request_funding_history);
    subscribe(events::Set_MovingEnabled::topic, &Server::on_set_moving_enabled);
    subscribe(events::Set_MovingMethod::topic, &Server::on_set_moving_method);
    subscribe(events::Set_MovingChaseEnabled::topic, &Server::on_set_moving_chase_enabled);
    subscribe(events::Set_MovingChaseDwellTime::topic, &Server::on_set_moving_chase_dwell_time);
    subscribe(events::Set_MovingChaseSlipThreshold::topic,
              &Server::on_set_moving_chase_slip_threshold);
    subscribe(events::BlockchainSwapTask::topic, &Server::on_blockchain_swap_task);
    subscribe(events::BlockchainMintTask::topic, &Server::on_blockchain_mint_task);
    subscribe(events::BlockchainRemoveTask::topic, &Server::on_blockchain_remove_task);
}

void Server::on_set_letter(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    letter.set(static_cast<Letter>(events::Set_Letter(event).value));
}

void Server::on_set_unit_id(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    unit_id.set(events::Set_UnitID(event).value);
}

void Server::on_set_core_id(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    set_core_id(event->payload);
    console::log("Adapter core id is set to <" + event->payload + ">");
}

void Server::on_set_core_address(ipn::Server*, ipn::ServerWebSocketSession*,
                                 const RawEventPtr& event) {
    set_core_address(event->payload);
    console::log("Adapter core address is set to <" + event->payload + ">");
}

void Server::on_set_instrument(ipn::Server*, ipn::ServerWebSocketSession*,
                               const RawEventPtr& event) {
    // The payload is given twice: once as the text for the message and once as the value to be
    // stored. This check comes before the lookup, so it holds even while the instrument list is
    // still empty.
    if (refused("Set_Instrument", event->payload, event->payload)) return;
    bool loaded = false;
    {
        // The lock covers only the test for an empty list and is released before the instrument is
        // looked up or set.
        std::lock_guard lock(instruments_mutex);
        loaded = !instruments.empty();
    }
    // Before the list is loaded any name is taken: the venue looks it up once the list is there.
    if (loaded && !get_instrument(event->payload)) {
        refuse_command("Command Set_Instrument is refused: there is no instrument <" +
                       event->payload + ">");
        return;
    }
    set_instrument(event->payload);
}

void Server::on_set_orderbook_channel(ipn::Server*, ipn::ServerWebSocketSession*,
                                      const RawEventPtr& event) {
    // Checked before the channel is set, so a name that the registry cannot hold leaves the old
    // one in force.
    if (refused("Set_OrderbookChannel", event->payload, event->payload)) return;
    set_orderbook_channel(event->payload);
    console::log("Orderbook Channel is set to <" + event->payload + ">");
}

void Server::on_set_leverage(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    // Starting from NaN lets a failed conversion fall into the same refusal as a bad number, with
    // one message for both.
    double value = std::numeric_limits<double>::quiet_NaN();
    try {
        value = events::Set_Leverage(event).value;
    } catch (const std::logic_error&) {
        // Not a number, or beyond the range of a double: refused below.
    }
    // std::logic_error above covers both std::invalid_argument and std::out_of_range, so text such
    // as "abc" or "1e999" arrives here as NaN. Zero, negative numbers and infinities are refused
    // by the same test.
    if (!(std::isfinite(value) && value > 0)) {
        refuse_command("Command Set_Leverage is refused: the leverage " +
                       quoted_excerpt(event->payload) + " is not a finite number above zero");
        return;
    }
    // False means that the leverage was not set, so the success line below is logged only after
    // the venue's part has gone through.
    if (!set_leverage_proc(value)) {
        // Looked at after the venue's answer: a venue that sets leverages asks for the instrument
        // it finds selected, which a Set_Instrument may have cleared meanwhile.
        refuse_command(
            std::string("Command Set_Leverage is refused: ") +
            (instrument.load() ? "this venue sets no leverage" : "no instrument is selected"));
        return;
    }
    console::log("Adapter leverage is set to <" + double_text(value) + ">");
}

void Server::on_set_fundings_request_interval(ipn::Server*, ipn::ServerWebSocketSession*,
                                              const RawEventPtr& event) {
    std::int32_t seconds = events::Set_FundingsRequestInterval(event).value;
    // Widened to 64 bits before the multiplication: 60 seconds are 60000000000 nanoseconds,
    // already far beyond a 32-bit integer.
    fundings_request_interval = std::chrono::nanoseconds(std::int64_t{seconds} * 1'000'000'000);
    console::log("Funding request interval is set to <" + std::to_string(seconds) + ">");
}

// Takes a new order from its payload to the queue. It is parsed, checked for sendability, id and
// instrument, entered in the registry as queued, and then left to the worker. A refusal goes out
// under the order's internal id once that has been read; before that it can go only through
// report_unanswerable.
void Server::on_place_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    // The journal may fail in turn (its log folder may not be creatable): the command's error is
    // on the console already, and the handler returns normally whatever the journal does.
    auto report_to_journal = [](const std::string& message) {
        try {
            journal::error(message + " in " + PLACE_ORDER_CONTEXT, JournalRecordTopic{0}, uid(),
                           "");
        } catch (tavro::exception& e) {
            e.stacktrace.push_back(PLACE_ORDER_CONTEXT);
            console::exception(e, "");
        } catch (const std::exception& e) {
            console::exception(tavro::exception(e.what(), PLACE_ORDER_CONTEXT), "");
        }
    };
    // An order that names no id can be answered only through the journal records, which every
    // client receives.
    auto report_unanswerable = [&](const std::string& message) {
        report_to_journal(message);
        notify_journal_error("PlaceOrder is refused: " + message + "; the frame's payload is " +
                             quoted_excerpt(event->payload));
    };
    try {
        auto order = std::make_shared<Order>();
        // Holds the first reason found against the order; while it is empty the order is still
        // acceptable. A later check runs only when the earlier ones found nothing.
        std::string refusal;
        try {
            order->parse(event->payload);
            refusal = unsendable_reason(*order);
        } catch (OrderParseError& e) {
            // Parsing may fail after the internal id was read, and then the order can still be
            // rejected by that id. Without one the exception goes on to the outer handlers, which
            // report through the journal.
            if (order->internal_order_id.value.empty()) throw;
            refusal = order_slot_label(e.slot) + " holds " + value_excerpt(e.value) +
                      " and cannot be read: " + e.what();
        }
        // Tested before the refusal is sent, because notify_order_rejected needs the id to tell
        // the client which order is meant.
        if (order->internal_order_id.value.empty()) {
            console::error("PlaceOrder is refused: the order has no internal order id", "ERROR");
            report_unanswerable("the order has no internal order id");
            return;
        }
        if (refusal.empty()) refusal = unknown_instrument_reason(order->instrument_id);
        if (!refusal.empty()) {
            notify_order_rejected(order->internal_order_id, OrderRejectionReason::refused, refusal);
            return;
        }
        // Set before the order enters the registry, so whoever finds it there sees it as queued.
        // route_cancellation relies on this state to cancel an unsent order without asking the
        // venue.
        order->processing_state = OrderProcessingState::queued;
        bool in_use = false;
        {
            // The search and the insertion share one lock; with two separate locks, two orders
            // with the same id could both find it free and both be entered.
            std::lock_guard lock(orders_mutex);
            in_use = orders.find(order->internal_order_id) != nullptr;
            if (!in_use) orders.push_back(order);
        }
        // The venue would take the id for the order that holds it: nothing of this one may
        // reach it, nor touch that order.
        if (in_use) {
            notify_order_rejected(order->internal_order_id, OrderRejectionReason::refused,
                                  "Internal order id <" + order->internal_order_id.value +
                                      "> is in use by another order");
            return;
        }
        // Woken only after the order is in the registry and the lock is released, so the worker
        // finds the order and need not wait for this handler.
        wake_worker();
        console::log("New Order request with Int.ID \"" + order->internal_order_id.value +
                     "\" came from the Core");
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(PLACE_ORDER_CONTEXT);
        console::exception(e, "");
        report_unanswerable(e.what());
    } catch (const std::exception& e) {
        // The payload goes into the console's exception only; report_unanswerable adds its own
        // excerpt of it to the client's message.
        tavro::exception error(e.what(), event->payload, PLACE_ORDER_CONTEXT);
        console::exception(error, "");
        report_unanswerable(e.what());
    }
}

// For commands that carry no usable id to answer by: the same text goes to the console and to the
// clients' journal records.
void Server::refuse_command(const std::string& message) {
    console::error(message, "ERROR");
    notify_journal_error(message);
}

std::string Server::unknown_instrument_reason(const std::string& instrument_id) {
    // An empty id stands for the selected instrument; before the list is loaded nothing is known.
    if (instrument_id.empty()) return "";
    {
        std::lock_guard lock(instruments_mutex);
        if (instruments.empty()) return "";
    }
    if (get_instrument(instrument_id)) return "";
    // The label comes from order_slot_label, which on_place_order also uses for parse errors, so
    // both kinds of refusal name a slot in the same way.
    return order_slot_label(2) + " holds \"" + instrument_id + "\": no such instrument";
}

// The payload holds the internal id, the venue's id and the request id, in that order. The checks
// run from the general to the particular, and nothing is tracked or sent until all of them have
// passed.
void Server::on_cancel_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    std::vector<std::string> items;
    ipn::split_items(event->payload, items);
    // The request id is the third item, so a shorter command has none to be answered by and is
    // refused through the journal records.
    if (items.size() < 3) {
        refuse_command("CancelOrder is refused: it needs 3 items and carries " +
                       std::to_string(items.size()) + "; the frame's payload is " +
                       quoted_excerpt(event->payload));
        return;
    }
    const std::string& request_text = items[2];
    // When both ids are given the internal one wins and the venue's id is not passed on, in line
    // with `names` and order_named_by.
    const bool by_internal_id = !items[0].empty();
    if (!by_internal_id && items[1].empty()) {
        refuse_cancellation_request(request_text,
                                    "CancelOrder names no order: its internal and venue ids are "
                                    "both empty");
        return;
    }
    // Checked before the text is made into a uid; the refusal below therefore works with the raw
    // text.
    if (!is_identifier(request_text)) {
        refuse_cancellation_request(request_text,
                                    "Request id <" + request_text +
                                        "> holds a character outside the identifier alphabet "
                                        "0-9, A-Z, a-z");
        return;
    }
    const uid request = request_uid(request_text);
    // The bracket opened here is closed by the log call that follows.
    const std::string named = by_internal_id ? "int. ID <" + items[0] : "ext. ID <" + items[1];
    console::log("Received order cancellation request <" + request.text + "> for order " + named +
                 ">");
    // Pending until the venue answers; an answer lost with the connection, or not come within
    // the acknowledgement limit, is concluded from the order.
    if (by_internal_id) {
        request_cancellation(InternalOrderID(items[0]), request);
    } else {
        request_cancellation(ExternalOrderID(items[1]), request);
    }
    wake_worker();
}

void Server::refuse_cancellation_request(const std::string& request_text,
                                         const std::string& reason) {
    // Broadcast directly as text, since the id may not be a valid uid. The request was never
    // entered among the pending ones, so there is nothing to take out.
    broadcast_items(events::Broadcast_OrderCancellationRequestRejected::topic,
                    {request_text, reason});
    console::log("Order cancellation request <" + request_text + "> is refused: " + reason);
}

void Server::on_cancel_all_orders(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr&) {
    console::log("Cancelling all orders");
    cancel_all_orders_proc();
    wake_worker();
}

void Server::on_push_order(ipn::Server*, ipn::ServerWebSocketSession*, const RawEventPtr& event) {
    Items items(event, "on_push_order");
    // An empty venue id ends the command silently. It is tested before the request id is read, so
    // in that case a missing third item raises no error.
    if (items[1].empty()) return;
    uid request = request_uid(items[2]);
    console::log("Received order push request <" + request.text + "> for order ext. ID <" +
                 items[1] + ">");
    push_order(ExternalOrderID(items[1]));
    wake_worker();
}

void Server::on_close_all_positions(ipn::Server*, ipn::ServerWebSocketSession*,
                                    const RawEventPtr& event) {
    // The number travels on as a uid: 5 stays 5, while -1 becomes 18446744073709551615.
    std::int32_t number = events::CloseAllPositions(event).value;
    console::log("Closing all positions");
    // Widened with its sign: a negative number wraps to 2^64 minus its magnitude.
    close_all_positions_proc(uid(static_cast<std::uint64_t>(std::int64_t{number})));
}

void Server::on_request_funding_history(ipn::Server*, ipn::ServerWebSocketSession*,
                                        const RawEventPtr& event) {
    Items items(event, "on_request_funding_history");
    // The items are read from the last to the first, so for a command with one item the error
    // names item 2. All three are converted before the request is made, and a bad one leaves
    // nothing half started.
    time_point to = milliseconds_time(items[2]);
    time_point from = milliseconds_time(items[1]);
    uid request = request_uid(items[0]);
    request_funding_history_proc(request, from, to);
}

void Server::on_set_moving_enabled(ipn::Server*, ipn::ServerWebSocketSession*,
                                   const RawEventPtr& event) {
    // Only the exact text "1" switches moving on; any other payload, such as "true" or an empty
    // one, switches it off.
    moving_enabled.set(event->payload == "1");
}

void Server::on_set_moving_method(ipn::Server*, ipn::ServerWebSocketSession*,
                                  const RawEventPtr& event) {
    // An empty result means that the refusal is already on the console, so nothing more is
    // reported and the old method stays.
    const auto value = integer_setting<events::Set_MovingMethod>("Set_MovingMethod", event);
    if (value) moving_method.set(static_cast<MovingMethod>(*value));
}

void Server::on_set_moving_chase_enabled(ipn::Server*, ipn::ServerWebSocketSession*,
                                         const RawEventPtr& event) {
    moving_chase_enabled.set(event->payload == "1");
}

void Server::on_set_moving_chase_dwell_time(ipn::Server*, ipn::ServerWebSocketSession*,
                                            const RawEventPtr& event) {
    const auto value =
        integer_setting<events::Set_MovingChaseDwellTime>("Set_MovingChaseDwellTime", event);
    // The number counts milliseconds: 1500 gives a dwell time of one and a half seconds.
    if (value) moving_chase_dwell_time.set(std::chrono::milliseconds(*value));
}

void Server::on_set_moving_chase_slip_threshold(ipn::Server*, ipn::ServerWebSocketSession*,
                                                const RawEventPtr& event) {
    // The starting value is what remains when the number is too large: "1e999" is then tested as
    // an infinity. Text that is no number throws std::invalid_argument, which is not caught here
    // and leaves the threshold unchanged.
    double value = std::numeric_limits<double>::infinity();
    try {
        value = std::stod(event->payload);
    } catch (const std::out_of_range&) {
        // Beyond the range of a double: refused below like an infinity.
    }
    if (refused("Set_MovingChaseSlipThreshold", event->payload, value)) return;
    moving_chase_slip_threshold.set(RpsAmount(value));
}

void Server::on_blockchain_swap_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                     const RawEventPtr& event) {
    static const char* const COMMAND = "BlockchainSwapTask";
    TaskItems items(event->payload, {"task id", "token in", "token out", "amount"});
    auto task = std::make_shared<blockchain::SwapTaskOnServer>();
    task->id = items.task_id();
    // The id is checked on its own first, because it decides how a refusal can be answered:
    // without it there is no task update that the client could match.
    if (!items.refusal.empty()) {
        refuse_command(unanswerable_task(COMMAND, items.refusal, event->payload));
        return;
    }
    task->token_in = items.token(1);
    task->token_out = items.token(2);
    task->amount.value = items.amount(3);
    // One check serves the three reads above, since a failed read leaves its reason in
    // items.refusal. From here on the id is known, so the refusal goes out as an update of the
    // task itself.
    if (!items.refusal.empty()) {
        refuse_task(*task, COMMAND, items.refusal);
        notify_blockchain_swap_task_update(task);
        return;
    }
    // Only the values are passed on; the task built here is used for reading the items and for a
    // refusal, and is dropped when the handler returns.
    blockchain_swap(task->id, task->token_in, task->token_out, task->amount);
}

void Server::on_blockchain_mint_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                     const RawEventPtr& event) {
    static const char* const COMMAND = "BlockchainMintTask";
    TaskItems items(event->payload,
                    {"task id", "token0", "token1", "amount0", "amount1", "bandwidth"});
    auto task = std::make_shared<blockchain::MintTask>();
    task->id = items.task_id();
    // As for a swap, an unreadable id is settled before the other items are read, so the two kinds
    // of refusal never mix.
    if (!items.refusal.empty()) {
        refuse_command(unanswerable_task(COMMAND, items.refusal, event->payload));
        return;
    }
    task->token0 = items.token(1);
    task->token1 = items.token(2);
    task->amount0.value = items.amount(3);
    task->amount1.value = items.amount(4);
    task->bandwidth = items.whole_number(5, 1);
    // Must stay ahead of blockchain_mint: after a failed read the task's fields may not hold what
    // the client sent.
    if (!items.refusal.empty()) {
        refuse_task(*task, COMMAND, items.refusal);
        notify_blockchain_mint_task_update(task);
        return;
    }
    blockchain_mint(task->id, task->token0, task->token1, task->amount0, task->amount1,
                    task->bandwidth);
}

void Server::on_blockchain_remove_task(ipn::Server*, ipn::ServerWebSocketSession*,
                                       const RawEventPtr& event) {
    static const char* const COMMAND = "BlockchainRemoveTask";
    TaskItems items(event->payload, {"task id", "position id"});
    auto task = std::make_shared<blockchain::RemoveTask>();
    task->id = items.task_id();
    if (!items.refusal.empty()) {
        refuse_command(unanswerable_task(COMMAND, items.refusal, event->payload));
        return;
    }
    task->position_id = items.whole_number(1, 0);
    // The position id is the only item besides the task id, and a failure to read it is answered
    // by a finished, failed task, so that the client does not wait for a removal that never
    // starts.
    if (!items.refusal.empty()) {
        refuse_task(*task, COMMAND, items.refusal);
        notify_blockchain_remove_task_update(task);
        return;
    }
    blockchain_remove(task->id, task->position_id);
}

}  // namespace tavro::adapters
