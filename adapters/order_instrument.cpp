#include "adapters/order_instrument.hpp"

#include <mutex>

namespace tavro::adapters {

namespace {

// Whether `order` (of the registry, or null) may be placed on `current`; `error` names both
// instruments when it may not.
bool fits(const Order* order, const Instrument& current, std::string& error) {
    if (!order || order->instrument_id.empty() || order->instrument_id == current.id) return true;
    error = "Order is for instrument <" + order->instrument_id +
            "> while the current instrument is <" + current.id + ">";
    return false;
}

}  // namespace

bool order_fits_instrument(Server& server, const InternalOrderID& id, const Instrument& current,
                           std::string& error) {
    std::lock_guard lock(server.orders_mutex);
    return fits(server.get_order(id, false).get(), current, error);
}

std::shared_ptr<Instrument> placement_instrument(Server& server, const InternalOrderID& id,
                                                 std::string& error) {
    auto current = server.instrument.load();
    if (!current) {
        error = NO_SELECTED_INSTRUMENT;
        return nullptr;
    }
    std::lock_guard lock(server.orders_mutex);
    const auto order = server.get_order(id, false);
    if (!fits(order.get(), *current, error)) return nullptr;
    if (order && order->instrument_id.empty()) order->instrument_id = current->id;
    return current;
}

Order placement_request(const OrderType& type, const InternalOrderID& id, const OrderSide& side,
                        const currency::Currency<currency::CONT>& quantity,
                        const currency::Currency<currency::ASSET>& price, bool reduce_only) {
    Order request;
    request.type = type;
    request.internal_order_id = id;
    request.side = side;
    request.quantity = quantity;
    request.price = price;
    request.reduce_only = reduce_only;
    return request;
}

std::shared_ptr<Instrument> request_instrument(Server& server, const InternalOrderID& id,
                                               const ExternalOrderID& venue_id, bool ready,
                                               const std::string& not_ready, std::string& refusal) {
    std::string named;
    {
        std::lock_guard lock(server.orders_mutex);
        std::shared_ptr<Order> order;
        if (!id.value.empty()) order = server.get_order(id, false);
        if (!order && !venue_id.value.empty()) order = server.get_order(venue_id, false);
        if (order) named = order->instrument_id;
    }
    auto target = named.empty() ? server.instrument.load() : server.get_instrument(named);
    if (!target) {
        refusal = named.empty() ? NO_SELECTED_INSTRUMENT
                                : "Instrument <" + named + "> of the order is unknown";
        return nullptr;
    }
    if (!ready) {
        refusal = not_ready;
        return nullptr;
    }
    return target;
}

}  // namespace tavro::adapters
