#include <memory>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/order_texts.hpp"
#include "adapters/order_instrument.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const std::string NO_INSTRUMENT = "Instrument is not selected on adapter at the moment";

// The instrument of the order a request acts on: the order's own one, the current one for an
// order that names none or that the registry does not hold. Empty when neither is known; `named`
// then holds the order's instrument id, if any.
std::shared_ptr<Instrument> instrument_of_order(BybitServer& server, const InternalOrderID& id,
                                                const ExternalOrderID& venue_id,
                                                std::string& named) {
    {
        std::lock_guard lock(server.orders_mutex);
        std::shared_ptr<Order> order;
        if (!id.value.empty()) order = server.get_order(id, false);
        if (!order && !venue_id.value.empty()) order = server.get_order(venue_id, false);
        if (order) named = order->instrument_id;
    }
    if (named.empty()) return server.instrument.load();
    return server.get_instrument(named);
}

std::string unknown_instrument_text(const std::string& named) {
    return named.empty() ? NO_INSTRUMENT : "Instrument <" + named + "> of the order is unknown";
}

}  // namespace

// The worker holds orders_mutex here, so the look-up and the send are one step for the order
// stream, which takes the same lock.
bool BybitServer::place_order_proc(const OrderType& type, const InternalOrderID& internal_order_id,
                                   const OrderSide& side, ContractQuantity quantity,
                                   AssetAmount price, const bool& reduce_only, std::string& error) {
    const auto current = instrument.load();
    if (!current) {
        error = NO_INSTRUMENT;
        return false;
    }
    if (!order_fits_instrument(*this, internal_order_id, *current, error)) return false;
    if (!trade_ready) {
        error = TRADE_NOT_AUTHENTICATED;
        return false;
    }
    Order request;
    request.type = type;
    request.internal_order_id = internal_order_id;
    request.side = side;
    request.quantity = quantity;
    request.price = price;
    request.reduce_only = reduce_only;
    trade_api_client.send(bybit::create_order_text(request, *current, now()));
    return true;
}

// Every failure is thrown, so that the core reports the move as failed instead of leaving it
// pending without an answer.
void BybitServer::move_order_proc(const std::string& internal_order_id, const AssetAmount& price,
                                  const std::string& request_uid) {
    static const std::string CONTEXT = "tavro::adapters::BybitServer::move_order_proc()";
    const InternalOrderID id(internal_order_id);
    std::string named;
    const auto target = instrument_of_order(*this, id, ExternalOrderID(), named);
    if (!target) throw tavro::exception(unknown_instrument_text(named), CONTEXT);
    if (!trade_ready) throw tavro::exception(TRADE_NOT_AUTHENTICATED, CONTEXT);
    trade_api_client.send(bybit::amend_order_text(id, price, request_uid, *target, now()));
}

void BybitServer::cancel_order_proc(const InternalOrderID& internal_order_id,
                                    const ExternalOrderID& external_order_id, const uid& request) {
    std::string named;
    const auto target = instrument_of_order(*this, internal_order_id, external_order_id, named);
    if (!target) {
        notify_order_cancellation_request_rejected(request, unknown_instrument_text(named));
        return;
    }
    if (!trade_ready) {
        notify_order_cancellation_request_rejected(request, TRADE_NOT_AUTHENTICATED);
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
