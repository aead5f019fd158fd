#include <mutex>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/trading_replies.hpp"
#include "adapters/venue_members.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

void KuCoinServer::answer_trading_reply(const kucoin::TradingReply& reply) {
    using Request = kucoin::TradingRequest;
    switch (reply.request) {
        case Request::order: {
            std::lock_guard lock(orders_mutex);
            const auto order = get_order(InternalOrderID(reply.id), false);
            if (!order) return;
            if (reply.success) {
                // A late answer to an order rejected for want of it takes the order back.
                if (!take_back_order(*order, ExternalOrderID(reply.venue_order_id))) {
                    order->external_order_id = ExternalOrderID(reply.venue_order_id);
                }
                return;
            }
            console::log("[KuCoin] Order \"" + reply.id + "\" placement is failed with reason \"" +
                         reply.message + "\"");
            // Of an order rejected already, for want of an answer or by an earlier refusal, the
            // robot has heard its one rejection.
            if (order->status != OrderStatus::rejected) {
                apply_venue_record(*order, kucoin::refusal_record(reply.message));
            }
            return;
        }
        case Request::amend:
            // A success tells nothing: the order stream shows the order at its new price.
            if (reply.success) return;
            if (const auto pending =
                    moving_request_awaiting_answer(reply.id, "refused: " + reply.message)) {
                report_order_moving_failed(pending, reply.message);
            }
            return;
        case Request::cancel: {
            const uid request = request_uid_of(reply.id);
            if (reply.success) {
                notify_order_cancellation_request_accepted(request,
                                                           InternalOrderID(reply.client_order_id),
                                                           ExternalOrderID(reply.venue_order_id));
            } else {
                notify_order_cancellation_request_rejected(request, reply.message);
            }
            wake_worker();
            return;
        }
    }
}

}  // namespace tavro::adapters
