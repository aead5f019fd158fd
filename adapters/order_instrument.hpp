#pragma once

#include <memory>
#include <string>

#include "adapters/server.hpp"

namespace tavro::adapters {

// Whether the order `id` may be placed on `current`: an order the registry does not hold, or
// that names no instrument, goes to the current one. False, with `error` naming both
// instruments, for an order of another instrument. Takes orders_mutex.
bool order_fits_instrument(Server& server, const InternalOrderID& id, const Instrument& current,
                           std::string& error);

// The instrument a new order `id` goes to: the current one, when one is selected and the order
// fits it (order_fits_instrument). An order of the registry that names none is given its id, so
// that a cancellation or a move after an instrument change still goes to the instrument the
// order is on. Empty, with `error` set, otherwise. Takes orders_mutex.
std::shared_ptr<Instrument> placement_instrument(Server& server, const InternalOrderID& id,
                                                 std::string& error);

// An order carrying what a placement request sends.
Order placement_request(const OrderType& type, const InternalOrderID& id, const OrderSide& side,
                        const currency::Currency<currency::CONT>& quantity,
                        const currency::Currency<currency::ASSET>& price, bool reduce_only);

// What an order request is refused with while no instrument is selected.
inline const std::string NO_SELECTED_INSTRUMENT =
    "Instrument is not selected on adapter at the moment";

// The instrument of the order an amend or cancel acts on: the order's own one, the current one
// for an order that names none or that the registry does not hold (looked up by `id`, then by
// `venue_id`). Empty, with `refusal` set, when neither is known ("Instrument <...> of the order
// is unknown", or NO_SELECTED_INSTRUMENT) or when the venue connection is not `ready`
// (`not_ready`). Takes orders_mutex.
std::shared_ptr<Instrument> request_instrument(Server& server, const InternalOrderID& id,
                                               const ExternalOrderID& venue_id, bool ready,
                                               const std::string& not_ready, std::string& refusal);

}  // namespace tavro::adapters
