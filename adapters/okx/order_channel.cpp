#include <chrono>
#include <limits>
#include <mutex>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_parse.hpp"

namespace tavro::adapters {

namespace {

bool is_final(OrderStatus status) {
    return status == OrderStatus::filled || status == OrderStatus::cancelled;
}

// A push carries the venue's current figures of the order: only what it holds, and only a fill
// role it names, replaces what the registry's order knows.
void copy_pushed_figures(const okx::OrderFields& fields, Order& order) {
    if (fields.filled_quantity) order.filled_quantity.value = *fields.filled_quantity;
    if (fields.price) order.price.value = *fields.price;
    if (fields.average_price) order.average_price.value = *fields.average_price;
    if (fields.fee) order.fee.value = *fields.fee;
    if (fields.pnl) order.pnl.value = *fields.pnl;
    if (fields.market_role && *fields.market_role != MarketRole{0}) {
        order.market_role = *fields.market_role;
    }
    if (fields.creation_time) order.creation_time = *fields.creation_time;
    order.changed = true;
}

}  // namespace

std::string OkxServer::get_order_cancellation_reason(const int& code) {
    switch (code) {
        case 0:
            return "Order canceled by system.";
        case 1:
            return "Order canceled by user.";
        case 2:
            return "Pre reduce-only order canceled, due to insufficient margin in user position.";
        case 3:
            return "Risk cancellation was triggered. Pending order was canceled due to "
                   "insufficient margin ratio and forced-liquidation risk.";
        case 4:
            return "Borrowings of crypto reached hard cap, order was canceled by system.";
        case 6:
            return "ADL order cancellation was triggered. Pending order was canceled due to a low "
                   "margin ratio and forced-liquidation risk.";
        case 7:
            return "Futures contract delivery.";
        case 9:
            return "Insufficient balance after funding fees deducted.";
        case 13:
            return "FOK order was canceled due to incompletely filled.";
        case 14:
            return "IOC order was partially canceled due to incompletely filled.";
        case 15:
            return "The order price is beyond the limit.";
        case 17:
            return "Close order was canceled, due to the position was already closed at market "
                   "price.";
        case 20:
            return "Cancel all after triggered.";
        case 21:
            return "The TP/SL order was canceled because the position had been closed.";
        case 22:
        case 23:
            return "Reduce-only orders only allow reducing your current position. System has "
                   "already canceled this order.";
        case 27:
            return "Price limit verification failed because the price difference between "
                   "counterparties exceeds 5%.";
        case 31:
            return "The post-only order will take liquidity in taker orders.";
        case 32:
            return "Self trade prevention.";
        case 33:
            return "The order exceeds the maximum number of order matches per taker order.";
        case 36:
            return "Your TP limit order was canceled because the corresponding SL order was "
                   "triggered.";
        case 37:
            return "Your TP limit order was canceled because the corresponding SL order was "
                   "canceled.";
        case 38:
            return "You have canceled market maker protection (MMP) orders.";
        case 39:
            return "Your order was canceled because market maker protection (MMP) was triggered.";
        default:
            return "Unknown cancellation reason";
    }
}

void OkxServer::decode_order_fields(const okx::OrderFields& fields, Order& order) {
    if (fields.quantity) order.quantity.value = *fields.quantity;
    if (fields.price) {
        order.price.value = *fields.price;
        order.changed = true;
    }
    if (fields.average_price) order.average_price.value = *fields.average_price;
    if (fields.filled_quantity) order.filled_quantity.value = *fields.filled_quantity;
    if (fields.fee) order.fee.value = *fields.fee;
    if (fields.pnl) order.pnl.value = *fields.pnl;
    if (fields.status) {
        order.status = *fields.status;
        order.changed = true;
    }
    if (fields.venue_order_id) order.external_order_id.value = *fields.venue_order_id;
    if (fields.client_order_id) order.internal_order_id.value = *fields.client_order_id;
    if (fields.market_role) order.market_role = *fields.market_role;
    if (fields.reduce_only) order.reduce_only = *fields.reduce_only;
    if (fields.side) order.side = *fields.side;
    if (fields.type) order.type = *fields.type;
    if (fields.creation_time) order.creation_time = *fields.creation_time;
    if (fields.instrument_ticker) {
        if (auto known = get_instrument(*fields.instrument_ticker, ContractType::undefined)) {
            order.instrument_id = known->id;
        }
    }
}

std::shared_ptr<Order> OkxServer::fill_order_object(okx::Value& value,
                                                    std::shared_ptr<Order> order) {
    if (!order) order = std::make_shared<Order>();
    simdjson::ondemand::object object;
    if (value.result.get_object().get(object)) return order;
    decode_order_fields(okx::read_order_object(object), *order);
    return order;
}

// Every push puts the pending-order poll off: it runs only while the channel is quiet. An order
// object is read whole before anything of it is applied, so a malformed one changes nothing.
void OkxServer::handle_orders(okx::Frame& frame) {
    next_orders_fetch = now() + POLL_PAUSE;
    if (frame.data.error()) return;
    for (auto element : frame.data.value()) {
        simdjson::ondemand::object object;
        if (element.get_object().get(object)) continue;
        const okx::OrderFields fields = okx::read_order_object(object);
        if (!fields.client_order_id || fields.client_order_id->empty()) continue;
        okx::CancellationCause cause;
        if (fields.status == OrderStatus::cancelled) cause = okx::read_cancellation_cause(object);

        std::lock_guard lock(orders_mutex);
        const auto order = get_order(InternalOrderID(*fields.client_order_id), false);
        // A finished fill or cancellation is final: a repeated push must not report it again.
        if (!order || is_final(order->status)) continue;
        // An order still waiting for its answer, or rejected for want of one, is held by the
        // venue after all: accepted first, then given what the push says.
        take_back_order(*order, ExternalOrderID(fields.venue_order_id.value_or("")));
        copy_pushed_figures(fields, *order);
        if (fields.price) conclude_lost_moves(*order);
        if (fields.status == OrderStatus::filled) {
            order->processing_state = OrderProcessingState::filled;
            order->status = OrderStatus::filled;
            order->update_time = now();
            order->moving_price.value = std::numeric_limits<double>::quiet_NaN();
        } else if (fields.status == OrderStatus::cancelled) {
            order->mark_cancelled(order->filled_quantity, order->average_price, order->market_role,
                                  order->fee, order->pnl, cause.reason, cause.note);
            order->update_time = now();
        }
        wake_worker();
    }
}

}  // namespace tavro::adapters
