#include <mutex>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

// orders_mutex held: a move of `order` whose answer was lost with a connection is concluded by
// `venue_price`, the price the venue shows, which the order takes.
void conclude_lost_moves_at(Server& server, Order& order, double venue_price) {
    bool lost = false;
    {
        std::lock_guard lock(server.moving_requests_mutex);
        for (const auto& request : server.moving_requests) {
            lost = lost || (request->answer_lost &&
                            request->order->internal_order_id == order.internal_order_id);
        }
    }
    if (!lost) return;
    if (order.price.value != venue_price) {
        order.price.value = venue_price;
        order.changed = true;
    }
    server.conclude_lost_moves(order);
}

}  // namespace

// orders_mutex is held from the look-up to the end of the update, so the worker never sees an
// order half written, and a record cannot find an order still being sent.
void BybitServer::handle_order_records(const std::vector<bybit::OrderRecord>& records) {
    for (const auto& record : records) {
        if (record.client_order_id.empty()) continue;
        std::lock_guard lock(orders_mutex);
        const auto order = get_order(InternalOrderID(record.client_order_id), false);
        if (!order) continue;
        // An order rejected for want of an answer that the venue shows is the venue's after all;
        // one still waiting for its answer is accepted by the record below.
        const auto status = bybit::order_status_of(record.status.value_or(""));
        if (order->processing_state != OrderProcessingState::sent && status &&
            *status != OrderStatus::rejected) {
            take_back_order(*order, ExternalOrderID(record.venue_order_id));
        }
        const bybit::MoveEnding ends_move = [&](const AssetAmount& price) {
            const auto request = get_moving_request(order->internal_order_id, price);
            if (!request) return false;
            report_order_moving_succeed(request);
            return true;
        };
        const bybit::RecordEffect effect =
            bybit::apply_order_record(record, *order, now(), ends_move);
        if (effect.accepted) {
            console::log("[Bybit] Order \"" + order->internal_order_id.value +
                         "\" is placed succesfully with external ID \"" +
                         order->external_order_id.value + "\"");
        }
        if (effect.price) conclude_lost_moves_at(*this, *order, *effect.price);
        if (effect.accepted || effect.ended) wake_worker();
    }
}

}  // namespace tavro::adapters
