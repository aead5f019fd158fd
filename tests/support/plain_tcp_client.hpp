#pragma once

#include <cstdint>
#include <string>

namespace tavro::test {

// A plain TCP client whose socket is made at construction, so that it can connect later while
// the process has no descriptor left to spare.
class PlainTcpClient {
public:
    PlainTcpClient();
    ~PlainTcpClient();

    PlainTcpClient(const PlainTcpClient&) = delete;
    PlainTcpClient& operator=(const PlainTcpClient&) = delete;

    // Connects to 127.0.0.1:PORT; throws when it cannot.
    void connect(std::uint16_t port);
    // Writes all of `bytes`; throws when it cannot.
    void write(const std::string& bytes);

private:
    int descriptor;
};

}  // namespace tavro::test
