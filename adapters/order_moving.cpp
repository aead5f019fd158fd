/*
 * Keeps active orders at a price that follows the order book, and tracks each price change asked
 * of the venue until it is concluded. move_order_step and push_found_order take a price from
 * moving_target, register a request through report_order_moving_initiated and then call
 * move_order_proc. The request stays in moving_requests until a succeed or failed report erases
 * it, so it is concluded once. Several methods hold moving_requests_mutex while calling others
 * that lock it again, so it has to be a mutex its owner may re-enter. Where both are held,
 * orders_mutex is taken first.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "ipn/events_adapters.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

namespace events = ipn::adapters;

constexpr double SLIP_FACTOR = 10'000;
// At most one automatic attempt per order in this time, however often the worker cycles.
constexpr std::chrono::milliseconds MOVING_PACE{100};

// A target is a number above zero at the decimals it is sent with; of the infinities only +inf.
bool usable_target(double target, std::uint8_t decimals) {
    if (std::isnan(target)) return false;
    if (std::isinf(target)) return target > 0;
    // With two decimals, 0.004 gives 0.4 and is refused as less than one unit of the last decimal,
    // while 0.02 gives 2 and passes.
    return target * std::pow(10.0, decimals) >= 1;
}

std::string decimal(MovingMethod method) {
    return std::to_string(static_cast<std::int32_t>(method));
}

}  // namespace

// Copies both prices under one hold of orderbook_mutex, so they belong to the same moment. With
// bid 100, ask 102 and tick 0.5, maker gives a buy 100 and a sell 102, while maker_tick gives a
// buy 101.5 and a sell 100.5. NaN means there is no target; both callers drop it through
// usable_target.
double Server::moving_target(const Order& order) const {
    double best_bid;
    double best_ask;
    {
        std::lock_guard lock(orderbook_mutex);
        best_bid = orderbook.best_bid();
        best_ask = orderbook.best_ask();
    }
    switch (moving_method.get()) {
        case MovingMethod::maker:
            if (order.side == OrderSide::buy) return best_bid;
            if (order.side == OrderSide::sell) return best_ask;
            return std::numeric_limits<double>::quiet_NaN();
        case MovingMethod::maker_tick:
            if (order.side == OrderSide::buy) return best_ask - tick_size.get();
            return best_bid + tick_size.get();
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The moving step of one active limit or post-only order, under orders_mutex. Returns false when
// the order is held back by its chase condition, which ends the order's pass.
bool Server::move_order_step(const std::shared_ptr<Order>& order_pointer) {
    Order& order = *order_pointer;
    const std::string& id = order.internal_order_id.value;
    const std::string decorated_id = journal::decorate_entity("Int.ID", id);

    // chase_triggered is not cleared here, so an order that has met either condition is not tested
    // again. The slip is looked at only while the dwell time has not run out.
    if (moving_chase_enabled.get() && !order.chase_triggered) {
        if (now() - order.accept_time >= moving_chase_dwell_time.get()) {
            console::log("Order \"" + id + "\" chasing is triggered by dwell timeout");
            notify_journal_record(
                "Order " + decorated_id + " chasing is triggered by dwell timeout",
                JournalRecordType::message);
            order.chase_triggered = true;
        } else {
            double best;
            {
                std::lock_guard lock(orderbook_mutex);
                best = order.side == OrderSide::buy ? orderbook.best_bid() : orderbook.best_ask();
            }
            // The slip is negative once the market has moved away from the order: a buy accepted
            // at 100 with the best bid now 101 gives (100 / 101 - 1) * 10000, about -99. A
            // threshold of -50 is then met, while a slip of -20 would not meet it.
            RpsAmount slip(order.side == OrderSide::buy
                               ? (order.accept_price.value / best - 1) * SLIP_FACTOR
                               : (best / order.accept_price.value - 1) * SLIP_FACTOR);
            RpsAmount threshold = moving_chase_slip_threshold.get();
            if (slip <= threshold) {
                console::log("Order \"" + id + "\" chasing is triggered by slip threshold");
                notify_journal_record(
                    "Order " + decorated_id + " chasing is triggered by slip threshold" +
                        journal::decorate_entity("sym_slip_rps", slip.as_string(true)) +
                        journal::decorate_entity("sym_slip_thr_rps", threshold.as_string(true)),
                    JournalRecordType::message);
                order.chase_triggered = true;
            }
        }
    }
    // The block above may just have set the flag, in which case the order is moved in this same
    // pass.
    if (moving_chase_enabled.get() && !order.chase_triggered) return false;

    const double target = moving_target(order);
    if (!usable_target(target, order_price_decimals(tick_size.get()))) return true;
    const double distance = std::fabs(order.price.value - target);
    const double tick = tick_size.get();
    // With a tick of 0.5, a distance of 0.25 is left alone and one of 0.5 is moved. NaN arises
    // when the order's price is NaN, or when price and target are both +inf; it needs its own test
    // because NaN < tick is false.
    if (std::isnan(distance) || std::isnan(tick) || distance < tick) return true;
    const AssetAmount target_amount(target);
    // A pending request to the same price is not repeated, but one to an older target does not
    // stop a move to the new one.
    if (get_moving_request(order.internal_order_id, target_amount)) return true;
    const time_point moment = now();
    // try_emplace stores the moment only for an order without an entry, so a first attempt passes
    // at once. After an attempt at 0 ms, a pass at 60 ms returns without touching the entry and
    // one at 100 ms goes ahead. The test comes last so that passes stopped earlier do not use up
    // the pace.
    auto [last, first_attempt] = last_moving_attempts.try_emplace(id, moment);
    if (!first_attempt) {
        if (moment - last->second < MOVING_PACE) return true;
        last->second = moment;
    }

    auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order_pointer, order.price, target_amount});
    // Registered before the venue is asked, so that a quick answer or an exception from
    // move_order_proc finds the request pending.
    report_order_moving_initiated(request);
    order.changed = true;
    order.moving_price.value = target;
    // A failed call has to conclude its request: left in moving_requests, it would make the check
    // above skip this target on later passes.
    try {
        move_order_proc(id, request->to_price, request->uid.text);
    } catch (tavro::exception& e) {
        e.stacktrace.push_back("tavro::adapters::Server::run():worker_thread()");
        console::exception(e, "");
        report_order_moving_failed(request->uid, e.what());
    } catch (const std::exception& e) {
        console::exception(
            tavro::exception(e.what(), "tavro::adapters::Server::run():worker_thread()"), "");
        report_order_moving_failed(request->uid, e.what());
    }
    return true;
}

// Holds orders_mutex over the lookup, the push_waits test and the move, so that they all act on
// the same state of the order. An unknown id, or an order that has to wait, is passed over
// silently.
void Server::push_order(const ExternalOrderID& external_order_id) {
    std::lock_guard lock(orders_mutex);
    const std::shared_ptr<Order> order = get_order(external_order_id, false);
    if (!order || push_waits(order)) return;
    push_found_order(order);
}

// Needs orders_mutex held by the caller. Unlike move_order_step, it tests neither the chase
// condition, the distance, a pending request nor the pace, so it asks for a move even to the price
// the order already has.
void Server::push_found_order(const std::shared_ptr<Order>& order) {
    const double target = moving_target(*order);
    if (!usable_target(target, order_price_decimals(tick_size.get()))) return;

    auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{uid::generate(), order, order->price, AssetAmount(target)});
    report_order_moving_initiated(request);
    // The order is broadcast right below, so the flag is cleared, whereas move_order_step sets it
    // and broadcasts nothing itself.
    order->changed = false;
    order->moving_price.value = target;
    broadcast_order_info(*order);
    try {
        move_order_proc(order->internal_order_id.value, request->to_price, request->uid.text);
    } catch (tavro::exception& e) {
        e.stacktrace.push_back("tavro::adapters::Server::push_order()");
        console::exception(e, "");
        report_order_moving_failed(request->uid, e.what());
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), "tavro::adapters::Server::push_order()"), "");
        report_order_moving_failed(request->uid, e.what());
    }
}

std::shared_ptr<OrderMovingRequest> Server::get_moving_request(const uid& request_uid) {
    std::lock_guard lock(moving_requests_mutex);
    for (const auto& request : moving_requests) {
        if (request->uid.value == request_uid.value) return request;
    }
    return nullptr;
}

std::shared_ptr<OrderMovingRequest> Server::get_moving_request(const InternalOrderID& id,
                                                               const AssetAmount& price) {
    // Prices compare as they go to the venue, which shows an order's new price as it was sent.
    const std::uint8_t decimals = order_price_decimals(tick_size.get());
    std::lock_guard lock(moving_requests_mutex);
    for (const auto& request : moving_requests) {
        if (request->order->internal_order_id == id &&
            currency::same_fixed_text(request->to_price.value, price.value, decimals)) {
            return request;
        }
    }
    return nullptr;
}

// Throws on a uid that is already pending, before anything is logged, sent or stored. Both moving
// methods call this outside their try blocks, so the exception passes on to their callers.
void Server::report_order_moving_initiated(const std::shared_ptr<OrderMovingRequest>& request) {
    std::lock_guard lock(moving_requests_mutex);
    for (const auto& pending : moving_requests) {
        if (pending->uid.value == request->uid.value) {
            throw tavro::exception(
                "Moving request with ID \"" + request->uid.text + "\" is already exists",
                "tavro::adapters::Server::report_order_moving_initiated()");
        }
    }
    MovingMethod method = moving_method.get();
    const std::string& id = request->order->internal_order_id.value;
    console::log("Beginning " + moving_method_label(method) + " moving attempt \"" +
                 request->uid.text + "\" for order \"" + id + "\" from price " +
                 request->from_price.as_string(true) + " to new price " +
                 request->to_price.as_string(true));
    // Sent under the lock that a conclusion also needs, so the initiated event goes out before the
    // succeed or failed one.
    broadcast_items(events::Broadcast_OrderMovingInitiated::topic,
                    {id, static_cast<std::string>(request->from_price),
                     static_cast<std::string>(request->to_price), decimal(method)});
    request->sent_time = now();
    moving_requests.push_back(request);
}

void Server::report_order_moving_succeed(const std::shared_ptr<OrderMovingRequest>& request) {
    // A venue may pass on what get_moving_request found for a reply it has seen twice: nothing.
    if (!request) return;
    std::lock_guard lock(moving_requests_mutex);
    // A request is concluded once, by whichever of the venue's reply and a check of a lost answer
    // comes first: the later one finds it gone.
    const auto pending = std::find(moving_requests.begin(), moving_requests.end(), request);
    if (pending == moving_requests.end()) return;
    const std::string& id = request->order->internal_order_id.value;
    console::log("Moving attempt \"" + request->uid.text + "\" for order \"" + id +
                 "\" is SUCCEED");
    broadcast_items(events::Broadcast_OrderMovingSucceed::topic,
                    {id, static_cast<std::string>(request->from_price),
                     static_cast<std::string>(request->to_price)});
    moving_requests.erase(pending);
}

// Keeps the lock from the lookup to the report, so no other thread can conclude the request in
// between.
void Server::report_order_moving_succeed(const uid& request_uid) {
    std::lock_guard lock(moving_requests_mutex);
    if (auto request = get_moving_request(request_uid)) report_order_moving_succeed(request);
}

void Server::report_order_moving_failed(const uid& request_uid, const std::string& reason) {
    std::lock_guard lock(moving_requests_mutex);
    auto request = get_moving_request(request_uid);
    if (!request) return;
    report_order_moving_failed(request, reason);
}

// Searches for the same request object, and sends nothing when it is gone, so a request that has
// already succeeded cannot be reported failed afterwards.
void Server::report_order_moving_failed(const std::shared_ptr<OrderMovingRequest>& request,
                                        const std::string& reason) {
    std::lock_guard lock(moving_requests_mutex);
    const auto pending = std::find(moving_requests.begin(), moving_requests.end(), request);
    if (pending == moving_requests.end()) return;
    const std::string& id = request->order->internal_order_id.value;
    console::log("Moving attempt \"" + request->uid.text + "\" for order \"" + id +
                 "\" is FAILED with reason " + reason);
    broadcast_items(events::Broadcast_OrderMovingFailed::topic,
                    {id, static_cast<std::string>(request->from_price),
                     static_cast<std::string>(request->to_price), reason});
    moving_requests.erase(pending);
}

// Only looks the request up, without erasing it: a request returned here is still pending until a
// succeed or failed report concludes it.
std::shared_ptr<OrderMovingRequest> Server::moving_request_awaiting_answer(
    const std::string& request_text, const std::string& answer) {
    std::shared_ptr<OrderMovingRequest> pending;
    try {
        uid request;
        request.set_string_value(request_text);
        pending = get_moving_request(request);
    } catch (const std::invalid_argument&) {
        // A text outside the identifier alphabet names no request of this adapter.
    }
    // The text is compared too: "0b" is the value of the request "b", not its echo.
    if (pending && pending->uid.text == request_text) return pending;
    console::log("Moving attempt <" + request_text + "> is not pending: its answer <" + answer +
                 "> is not sent");
    return nullptr;
}

// With lost_only set, ends just the order's requests marked answer_lost; without it, every pending
// request of that order, as end_order_unknown_to_venue needs.
void Server::fail_moving_requests(const Order& order, bool lost_only, const std::string& reason) {
    std::lock_guard lock(moving_requests_mutex);
    // Collected first because report_order_moving_failed erases from moving_requests, which must
    // not happen while the loop walks it.
    std::vector<std::shared_ptr<OrderMovingRequest>> ending;
    for (const auto& request : moving_requests) {
        if (request->order->internal_order_id == order.internal_order_id &&
            (request->answer_lost || !lost_only)) {
            ending.push_back(request);
        }
    }
    for (const auto& request : ending) report_order_moving_failed(request, reason);
}

}  // namespace tavro::adapters
