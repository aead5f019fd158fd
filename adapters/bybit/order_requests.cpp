#include <memory>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/order_texts.hpp"
#include "adapters/order_instrument.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

// The worker holds orders_mutex here, so the look-up and the send are one step for the order
// stream, which takes the same lock.
bool BybitServer::place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                   const OrderSide& side, ContractQuantity quantity,
                                   AssetAmount price, const bool& reduce_only, std::string& error) {
    const auto current = placement_instrument(*this, internal_order_id, error);
    if (!current) return false;
    if (!trade_ready) {
        error = TRADE_NOT_AUTHENTICATED;
        return false;
    }
    const Order request =
        placement_request(type, internal_order_id, side, quantity, price, reduce_only);
    trade_api_client.send(bybit::create_order_text(request, *current, now()));
    return true;
}

// Every failure is thrown, so that the core reports the move as failed instead of leaving it
// pending without an answer.
void BybitServer::move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                  const std::string& request_uid) {
    static const std::string CONTEXT = "tavro::adapters::BybitServer::move_order_proc()";
    const InternalOrderID id(internal_order_id);
    std::string refusal;
    const auto target = request_instrument(*this, id, ExternalOrderID(), trade_ready,
                                           TRADE_NOT_AUTHENTICATED, refusal);
    if (!target) throw tavro::exception(refusal, CONTEXT);
    trade_api_client.send(bybit::amend_order_text(id, price, request_uid, *target, now()));
}

void BybitServer::cancel_order_proc(const InternalOrderID& internal_order_id,
                                    const ExternalOrderID& external_order_id, const uid& request) {
    std::string refusal;
    const auto target = request_instrument(*this, internal_order_id, external_order_id, trade_ready,
                                           TRADE_NOT_AUTHENTICATED, refusal);
    if (!target) {
        notify_order_cancellation_request_rejected(request, refusal);
        return;
    }
    trade_api_client.send(
        bybit::cancel_order_text(internal_order_id, external_order_id, request, *target, now()));
}

void BybitServer::cancel_order_proc(const ExternalOrderID& external_order_id, const uid& request) {
    cancel_order_proc(InternalOrderID(), external_order_id, request);
}

void BybitServer::cancel_order_proc(const InternalOrderID& internal_order_id, const uid& request) {
    cancel_order_proc(internal_order_id, ExternalOrderID(), request);
}

}  // namespace tavro::adapters
