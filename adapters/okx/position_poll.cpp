#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::fetch_position() {}

}  // namespace tavro::adapters
