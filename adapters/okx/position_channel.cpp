#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::handle_positions(okx::Frame&) {}

}  // namespace tavro::adapters
