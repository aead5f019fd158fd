#include "adapters/kucoin/order_updates.hpp"

#include <limits>
#include <string>

namespace tavro::adapters::kucoin {

namespace {

constexpr double UNSET = std::numeric_limits<double>::quiet_NaN();

void copy_outcome(const Order& parsed, Order& order) {
    order.filled_quantity = parsed.filled_quantity;
    order.average_price = parsed.average_price;
    order.fee = parsed.fee;
    order.market_role = parsed.market_role;
    order.pnl = parsed.pnl;
}

struct Cancellation {
    OrderCancellationReason reason = OrderCancellationReason::unspecified;
    std::string note = "Unspecified reason";
};

Cancellation cancellation_of(OrderCancellationReason venue_reason) {
    if (venue_reason == OrderCancellationReason::participate_do_not_initiate) {
        return {venue_reason, "Post-only order would have been filled and was canceled instead"};
    }
    if (venue_reason == OrderCancellationReason::user_request) {
        return {venue_reason, "You have canceled the order"};
    }
    return {};
}

void end_cancelled(const Order& parsed, Order& order) {
    const Cancellation cancellation = cancellation_of(order.cancellation_reason);
    order.mark_cancelled(parsed.filled_quantity, parsed.average_price, parsed.market_role,
                         parsed.fee, parsed.pnl, cancellation.reason, cancellation.note);
}

}  // namespace

UpdateEffect apply_order_update(const Order& parsed, bool opened, Order& order,
                                std::chrono::system_clock::time_point now) {
    UpdateEffect effect;
    if (order.status == OrderStatus::filled || order.status == OrderStatus::cancelled) {
        return effect;
    }
    effect.applied = true;
    copy_outcome(parsed, order);
    order.price = parsed.price;
    order.cancellation_reason = parsed.cancellation_reason;
    order.creation_time = parsed.creation_time;
    order.update_time = parsed.update_time;
    order.moving_price.value = UNSET;
    order.changed = true;
    if (opened) {
        order.external_order_id = parsed.external_order_id;
        if (order.processing_state == OrderProcessingState::sent) {
            order.processing_state = OrderProcessingState::accepted;
            effect.accepted = true;
        }
        order.update_time = now;
    }
    if (parsed.status == OrderStatus::filled) {
        copy_outcome(parsed, order);
        order.processing_state = OrderProcessingState::filled;
        order.status = OrderStatus::filled;
        order.update_time = now;
    } else if (parsed.status == OrderStatus::cancelled) {
        end_cancelled(parsed, order);
        order.update_time = now;
    }
    return effect;
}

VenueOrderRecord venue_record_of(const Order& parsed) {
    VenueOrderRecord record;
    record.external_order_id = parsed.external_order_id;
    record.status = parsed.status;
    record.price = parsed.price.value;
    record.filled_quantity = parsed.filled_quantity.value;
    record.average_price = parsed.average_price.value;
    record.fee = parsed.fee.value;
    record.pnl = parsed.pnl.value;
    record.market_role = parsed.market_role;
    if (parsed.status == OrderStatus::cancelled) {
        const Cancellation cancellation = cancellation_of(parsed.cancellation_reason);
        record.cancellation_reason = cancellation.reason;
        record.note = cancellation.note;
    }
    return record;
}

}  // namespace tavro::adapters::kucoin
