#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::subscribe_to_public_channels(const std::shared_ptr<Instrument>&,
                                             const std::string&) {}

void OkxServer::subscribe_to_private_channels(const std::shared_ptr<Instrument>&,
                                              const std::string&) {}

void OkxServer::unsubscribe_from_public_channels(const std::shared_ptr<Instrument>&,
                                                 const std::string&) {}

void OkxServer::unsubscribe_from_private_channels(const std::shared_ptr<Instrument>&,
                                                  const std::string&) {}

}  // namespace tavro::adapters
