#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavro::test {

// A blocking TLS WebSocket client that misbehaves on request: it reads only when told to, and
// writes hand-made frames straight onto the TLS stream.
class RawWebSocketClient {
public:
    // Connects to wss://localhost:PORT/ over TLS 1.3 (the certificate is not checked) and
    // completes the WebSocket handshake before it returns.
    explicit RawWebSocketClient(std::uint16_t port);
    ~RawWebSocketClient();

    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    // One masked frame (mask key zero, so the payload goes as it is) with the given first byte
    // and declared length, carrying `payload`, which may be shorter than declared.
    void write_frame(std::uint8_t first_byte, std::uint64_t declared, const std::string& payload);

    // Reads messages until the connection ends; false when it is still open after 15 s.
    bool read_until_closed();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

}  // namespace tavro::test
