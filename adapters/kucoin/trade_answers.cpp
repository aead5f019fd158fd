#include <limits>
#include <mutex>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/trading_replies.hpp"
#include "adapters/venue_members.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

constexpr double NO_PRICE = std::numeric_limits<double>::quiet_NaN();

}  // namespace

void KuCoinServer::answer_trading_reply(const kucoin::TradingReply& reply) {
    using Request = kucoin::TradingRequest;
    switch (reply.request) {
        case Request::order: {
            std::lock_guard lock(orders_mutex);
            const auto order = get_order(InternalOrderID(reply.id), false);
            if (!order) return;
            // A late answer to an order rejected for want of it takes the order back.
            if (reply.success && order->status == OrderStatus::rejected) {
                take_back_order(*order, ExternalOrderID(reply.venue_order_id));
                return;
            }
            if (reply.success) {
                order->external_order_id = ExternalOrderID(reply.venue_order_id);
                if (order->processing_state == OrderProcessingState::sent) {
                    order->processing_state = OrderProcessingState::accepted;
                }
            } else {
                // The order stream told its outcome first.
                if (order->status == OrderStatus::filled ||
                    order->status == OrderStatus::cancelled) {
                    return;
                }
                order->status = OrderStatus::rejected;
                order->rejection_reason = OrderRejectionReason::refused;
                order->processing_state = OrderProcessingState::rejected;
                if (!reply.message.empty()) order->note = reply.message;
                order->moving_price.value = NO_PRICE;
                console::log("[KuCoin] Order \"" + reply.id +
                             "\" placement is failed with reason \"" + reply.message + "\"");
            }
            order->update_time = now();
            order->changed = true;
            return;
        }
        case Request::amend: {
            if (reply.success) return;
            const uid request = request_uid_of(reply.id);
            const auto pending = get_moving_request(request);
            if (pending && pending->uid.text == reply.id) {
                report_order_moving_failed(request, reply.message);
            }
            return;
        }
        case Request::cancel: {
            const uid request = request_uid_of(reply.id);
            if (reply.success) {
                notify_order_cancellation_request_accepted(request,
                                                           InternalOrderID(reply.client_order_id),
                                                           ExternalOrderID(reply.venue_order_id));
            } else {
                notify_order_cancellation_request_rejected(request, reply.message);
            }
            return;
        }
    }
}

}  // namespace tavro::adapters
