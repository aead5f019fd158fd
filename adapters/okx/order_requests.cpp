#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::move_order_proc(const std::string&, const AssetAmount&, const std::string&) {}

bool OkxServer::place_order_proc(const OrderType&, const InternalOrderID&, const OrderSide&,
                                 ContractQuantity, AssetAmount, const bool&, std::string&) {
    return false;
}

void OkxServer::cancel_order_proc(const ExternalOrderID&, const uid&) {}

void OkxServer::cancel_order_proc(const InternalOrderID&, const uid&) {}

void OkxServer::cancel_all_orders_proc() {}

}  // namespace tavro::adapters
