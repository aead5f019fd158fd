#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::fetch_funding_list() {}

void OkxServer::request_funding_history_proc(const uid&, const time_point&, const time_point&) {}

}  // namespace tavro::adapters
