#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

std::shared_ptr<Order> OkxServer::fill_order_object(okx::Value&, std::shared_ptr<Order> order) {
    return order;
}

std::string OkxServer::get_order_cancellation_reason(const int&) { return {}; }

void OkxServer::handle_orders(okx::Frame&) {}

}  // namespace tavro::adapters
