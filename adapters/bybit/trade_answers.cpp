#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

void BybitServer::answer_order_request(const bybit::TradeAnswer& answer) {
    using Kind = bybit::TradeAnswerKind;
    switch (answer.kind) {
        case Kind::placement_succeeded: {
            std::lock_guard lock(orders_mutex);
            if (auto order = get_order(answer.client_order_id, false)) {
                order->external_order_id = answer.venue_order_id;
            }
            return;
        }
        case Kind::placement_refused: {
            std::lock_guard lock(orders_mutex);
            const auto order = get_order(InternalOrderID(answer.request_id), false);
            if (order && bybit::reject_refused_order(*order, answer.message, now())) {
                console::log("[Bybit] Order \"" + order->internal_order_id.value +
                             "\" placement is failed with reason \"" + answer.message + "\"");
                wake_worker();
            }
            return;
        }
        case Kind::amendment_refused:
            if (const auto pending = moving_request_awaiting_answer(answer.request_id,
                                                                    "refused: " + answer.message)) {
                report_order_moving_failed(pending, answer.message);
            }
            return;
        case Kind::cancellation_accepted:
            notify_order_cancellation_request_accepted(answer.request, answer.client_order_id,
                                                       answer.venue_order_id);
            wake_worker();
            return;
        case Kind::cancellation_rejected:
            notify_order_cancellation_request_rejected(answer.request, answer.message);
            wake_worker();
            return;
        default:
            return;
    }
}

}  // namespace tavro::adapters
