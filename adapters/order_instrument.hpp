#pragma once

#include <string>

#include "adapters/server.hpp"

namespace tavro::adapters {

// Whether the order `id` may be placed on `current`: an order the registry does not hold, or
// that names no instrument, goes to the current one. False, with `error` naming both
// instruments, for an order of another instrument. Takes orders_mutex.
bool order_fits_instrument(Server& server, const InternalOrderID& id, const Instrument& current,
                           std::string& error);

}  // namespace tavro::adapters
