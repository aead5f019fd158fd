#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::handle_order_reply(okx::Frame&) {}

void OkxServer::handle_amend_order_reply(okx::Frame&) {}

void OkxServer::handle_cancel_order_reply(okx::Frame&) {}

}  // namespace tavro::adapters
