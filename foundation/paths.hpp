#pragma once

#include <string>

// The system's fixed paths. When the environment variable TAVRO_ROOT is set at start,
// every path is relocated under that folder (for tests and local runs), for example
// TAVRO_ROOT=/tmp/t gives the configuration root "/tmp/t/etc/tavro-ng/".
namespace tavro::paths {

// "/etc/tavro-ng/", with its trailing slash.
const std::string& configuration_root();

// "/etc/letsencrypt/live/tavro/fullchain.pem"
const std::string& tls_certificate_chain();

// "/etc/letsencrypt/live/tavro/privkey.pem"
const std::string& tls_private_key();

// "/var/log/tavro", without a trailing slash.
const std::string& log_folder();

// A fixed absolute path, relocated under TAVRO_ROOT when that is set.
std::string relocate(const std::string& absolute_path);

}  // namespace tavro::paths
