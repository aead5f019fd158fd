#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

bool OkxServer::set_leverage_proc(const double&) { return false; }

void OkxServer::close_all_positions_proc(const uid&) {}

}  // namespace tavro::adapters
