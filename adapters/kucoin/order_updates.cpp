#include "adapters/kucoin/order_updates.hpp"

namespace tavro::adapters::kucoin {

namespace {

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

}  // namespace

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

VenueOrderRecord refusal_record(const std::string& message) {
    VenueOrderRecord record;
    record.status = OrderStatus::rejected;
    record.note = message;
    return record;
}

}  // namespace tavro::adapters::kucoin
