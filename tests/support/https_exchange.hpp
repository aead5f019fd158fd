#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavro::test {

// What one raw exchange with a server got back.
struct Exchange {
    bool handshake_done = false;
    std::string received;
};

using Until = std::function<bool(const std::string& received)>;

// Sends raw bytes to 127.0.0.1:port, over TLS 1.3 unless `plain`, and collects what comes back
// until the server ends the connection, `until` holds, or 10 s have passed.
Exchange https_exchange(std::uint16_t port, const std::string& request,
                        const Until& until = nullptr, bool plain = false);

}  // namespace tavro::test
