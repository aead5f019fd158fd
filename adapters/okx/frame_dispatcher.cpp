#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::wss_message(const std::string&, const bool&) {}

void OkxServer::handle_event(okx::Frame&, const bool&) {}

}  // namespace tavro::adapters
