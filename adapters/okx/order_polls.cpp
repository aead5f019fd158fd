#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::fetch_orders() {}

void OkxServer::fetch_trades_list() {}

}  // namespace tavro::adapters
