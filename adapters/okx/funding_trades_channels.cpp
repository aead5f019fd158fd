#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::handle_funding_rate(okx::Frame&) {}

void OkxServer::handle_trades(okx::Frame&) {}

}  // namespace tavro::adapters
