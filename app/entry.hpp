#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/instance_configuration.hpp"
#include "foundation/json_registry.hpp"

namespace tavro::adapters {
class Server;
}

namespace tavro::app {

// Builds the venue adapter for an "exchange" code from the IPN port, the instance registry, the
// instance configuration, the certificate chain path and the private key path; returns null when
// no adapter serves the code.
using AdapterFactory = std::function<std::shared_ptr<adapters::Server>(
    int exchange, const int& port, const std::shared_ptr<JsonRegistry>& registry,
    const std::shared_ptr<InstanceConfiguration>& configuration,
    const std::string& certificate_chain_file, const std::string& private_key_file)>;

// The whole life of the process: reads the command line, the machine-wide configuration and the
// instance registry, opens the IPN port in the firewall, runs the adapter that `make_adapter`
// builds until SIGINT or SIGTERM arrives and stops it. Returns the exit code: 0 after the build
// or commit option and after a normal stop, 1 after every start-up error. Called once per process.
int run_entry(int argc, char** argv, const AdapterFactory& make_adapter);

}  // namespace tavro::app
