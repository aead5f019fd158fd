#pragma once

#include <ostream>

#include "foundation/instance_configuration.hpp"

namespace tavro::app {

// The start banner: a frame of 50 "*" around the program's version and, once the machine-wide
// configuration is read, the machine's address and device name.
void write_banner(std::ostream& out, const InstanceConfiguration& configuration);

}  // namespace tavro::app
