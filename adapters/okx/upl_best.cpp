#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::calc_upl_best() {}

}  // namespace tavro::adapters
