#include "adapters/order_instrument.hpp"

#include <mutex>

namespace tavro::adapters {

bool order_fits_instrument(Server& server, const InternalOrderID& id, const Instrument& current,
                           std::string& error) {
    std::lock_guard lock(server.orders_mutex);
    const auto order = server.get_order(id, false);
    if (!order || order->instrument_id.empty() || order->instrument_id == current.id) return true;
    error = "Order is for instrument <" + order->instrument_id +
            "> while the current instrument is <" + current.id + ">";
    return false;
}

}  // namespace tavro::adapters
