#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavro::test {

namespace {

std::size_t content_length(std::string head) {
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) return 0;
    return std::stoul(head.substr(field + 17));
}

std::string read_request(int connection) {
    std::string request;
    char buffer[4096];
    std::size_t expected = std::string::npos;
    while (expected == std::string::npos || request.size() < expected) {
        const auto received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) break;
        request.append(buffer, static_cast<std::size_t>(received));
        const auto head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos && expected == std::string::npos) {
            expected = head_end + 4 + content_length(request.substr(0, head_end));
        }
    }
    return request;
}

void send_all(int connection, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto result =
            ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) return;
        sent += static_cast<std::size_t>(result);
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(std::string response, bool silent)
    : response_(std::move(response)), silent_(silent) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int connection : held_) ::close(connection);
}

std::string LoopbackHttpServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> LoopbackHttpServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::serve() {
    for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        if (silent_) {
            held_.push_back(connection);
            continue;
        }
        const auto request = read_request(connection);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        send_all(connection, response_);
        ::close(connection);
    }
}

std::string http_response(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string request_line(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

std::vector<std::pair<std::string, std::string>> request_headers(const std::string& request) {
    std::vector<std::pair<std::string, std::string>> headers;
    const std::size_t head_end = request.find("\r\n\r\n");
    std::size_t line = request.find("\r\n");
    while (line != std::string::npos && line < head_end) {
        const std::size_t start = line + 2;
        const std::size_t end = request.find("\r\n", start);
        const std::string field = request.substr(start, end - start);
        const std::size_t colon = field.find(':');
        std::size_t value = colon + 1;
        while (value < field.size() && field[value] == ' ') ++value;
        headers.emplace_back(field.substr(0, colon), field.substr(std::min(value, field.size())));
        line = end;
    }
    return headers;
}

std::vector<std::string> header_names(const std::string& request,
                                      const std::vector<std::string>& among) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request_headers(request)) {
        if (std::find(among.begin(), among.end(), name) != among.end()) names.push_back(name);
    }
    return names;
}

std::string header_value(const std::string& request, const std::string& name) {
    for (const auto& [field, value] : request_headers(request)) {
        if (field == name) return value;
    }
    return "";
}

}  // namespace tavro::test
