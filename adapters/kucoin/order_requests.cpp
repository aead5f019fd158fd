#include <memory>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/order_texts.hpp"
#include "adapters/order_instrument.hpp"
#include "foundation/commons.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

// The worker holds orders_mutex from here to the order's move to sent, so neither the reply nor
// the order stream can find the order still being sent.
bool KuCoinServer::place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                    const OrderSide& side, ContractQuantity quantity,
                                    AssetAmount price, const bool& reduce_only,
                                    std::string& error) {
    if (type != OrderType::market && type != OrderType::limit && type != OrderType::post_only) {
        error = UNSUPPORTED_ORDER_TYPE;
        return false;
    }
    const auto current = placement_instrument(*this, internal_order_id, error);
    if (!current) return false;
    if (!trading_ready) {
        error = TRADING_NOT_READY;
        return false;
    }
    const Order request =
        placement_request(type, internal_order_id, side, quantity, price, reduce_only);
    trading_client.send(kucoin::place_order_text(request, *current));
    return true;
}

// Every failure is thrown, so that the core reports the move as failed instead of leaving it
// pending without an answer. Success is confirmed by the order stream alone.
void KuCoinServer::move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                   const std::string& request_uid) {
    static const std::string CONTEXT = "tavro::adapters::KuCoinServer::move_order_proc()";
    const InternalOrderID id(internal_order_id);
    std::string refusal;
    const auto target =
        request_instrument(*this, id, ExternalOrderID(), trading_ready, TRADING_NOT_READY, refusal);
    if (!target) throw tavro::exception(refusal, CONTEXT);
    const std::string request_id = request_uid.empty() ? commons::random_string(16) : request_uid;
    trading_client.send(kucoin::amend_order_text(id, price, request_id, *target));
}

void KuCoinServer::cancel_order_proc(const InternalOrderID& internal_order_id,
                                     const ExternalOrderID& external_order_id, const uid& request) {
    std::string refusal;
    const auto target = request_instrument(*this, internal_order_id, external_order_id,
                                           trading_ready, TRADING_NOT_READY, refusal);
    if (!target) {
        notify_order_cancellation_request_rejected(request, refusal);
        return;
    }
    notify_order_cancellation_request_sent(request);
    trading_client.send(kucoin::cancel_order_text(internal_order_id, external_order_id,
                                                  request.text, target->ticker));
}

void KuCoinServer::cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) {
    cancel_order_proc(InternalOrderID(), external_order_id, request);
}

void KuCoinServer::cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) {
    cancel_order_proc(internal_order_id, ExternalOrderID(), request);
}

}  // namespace tavro::adapters
