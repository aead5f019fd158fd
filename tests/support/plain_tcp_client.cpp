#include "support/plain_tcp_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/exception.hpp"

namespace tavro::test {

namespace {

[[noreturn]] void throw_socket_error(const std::string& what, const std::string& context) {
    throw exception(what + ": " + std::strerror(errno), context);
}

}  // namespace

PlainTcpClient::PlainTcpClient() : descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (descriptor < 0)
        throw_socket_error("Cannot open a TCP socket", "tavro::test::PlainTcpClient");
}

PlainTcpClient::~PlainTcpClient() { ::close(descriptor); }

void PlainTcpClient::connect(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw_socket_error("Cannot connect to 127.0.0.1:" + std::to_string(port),
                           "tavro::test::PlainTcpClient::connect()");
    }
}

void PlainTcpClient::write(const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent =
            ::send(descriptor, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0)
            throw_socket_error("Cannot write to the TCP connection",
                               "tavro::test::PlainTcpClient::write()");
        written += static_cast<std::size_t>(sent);
    }
}

}  // namespace tavro::test
