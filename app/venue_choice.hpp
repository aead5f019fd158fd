#pragma once

#include <memory>
#include <string>

#include "foundation/instance_configuration.hpp"
#include "foundation/json_registry.hpp"

namespace tavro::adapters {
class Server;
}

namespace tavro::app {

// The venue adapter of the product for an "exchange" code, built with the IPN port, the instance
// registry, the instance configuration and the IPN endpoint's certificate chain and private key;
// null when no adapter serves that code.
std::shared_ptr<adapters::Server> make_venue_adapter(
    int exchange, const int& port, const std::shared_ptr<JsonRegistry>& registry,
    const std::shared_ptr<InstanceConfiguration>& configuration,
    const std::string& certificate_chain_file, const std::string& private_key_file);

}  // namespace tavro::app
