#pragma once

namespace tavro {

// The kind of an IPN program, sent in its handshake as a decimal number.
enum class application : int {
    configurator = 1,
    core = 2,
    adapter = 3,
    dashboard = 4,
    ui = 5,
    ninja = 6,
};

}  // namespace tavro
