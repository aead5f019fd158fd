#include "foundation/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A plain HTTP/1.1 server on 127.0.0.1 that records each request and answers it with a fixed
// response, or, when silent, accepts connections and never answers.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string response, bool silent = false)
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

    ~LoopbackHttpServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (const int connection : held_) ::close(connection);
    }

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + target;
    }

    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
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

    static std::string read_request(int connection) {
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

    static std::size_t content_length(std::string head) {
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const auto field = head.find("\r\ncontent-length:");
        if (field == std::string::npos) return 0;
        return std::stoul(head.substr(field + 17));
    }

    static void send_all(int connection, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const auto result =
                ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (result <= 0) return;
            sent += static_cast<std::size_t>(result);
        }
    }

    std::string response_;
    bool silent_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

std::string response(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Everything written to std::cout while `action` runs.
std::string capture_stdout(const std::function<void()>& action) {
    std::ostringstream out;
    auto* previous = std::cout.rdbuf(out.rdbuf());
    action();
    std::cout.rdbuf(previous);
    return out.str();
}

// A port on 127.0.0.1 on which nothing listens.
int closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

std::string request_line(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

TEST(Http, GetAppendsParametersInKeyOrderWithoutEncoding) {
    LoopbackHttpServer server(response("200 OK", R"({"code":"0"})"));
    EXPECT_EQ(tavro::http::get(server.url("/api/v5/market/books"),
                               {{"symbol", "BTC-USDT:swap"}, {"limit", "5"}},
                               {{"OK-ACCESS-KEY", "k-1"}, {"Accept", "application/json"}}),
              R"({"code":"0"})");
    EXPECT_EQ(tavro::http::get(server.url("/time"), {}, {}), R"({"code":"0"})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(request_line(requests[0]),
              "GET /api/v5/market/books?limit=5&symbol=BTC-USDT:swap HTTP/1.1");
    EXPECT_NE(requests[0].find("\r\nOK-ACCESS-KEY: k-1\r\n"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\r\nAccept: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request_line(requests[1]), "GET /time HTTP/1.1");
}

TEST(Http, PostSendsJsonContentTypeFirstAndTheExactBody) {
    LoopbackHttpServer server(response("200 OK", R"({"ok":true})"));
    const std::string body = std::string("{\"note\":\"Zürich\",\"raw\":\"a") + '\0' + "b\"}";
    EXPECT_EQ(tavro::http::post_json(server.url("/api/v5/trade/order"), body,
                                     {{"OK-ACCESS-SIGN", "c2ln"}, {"A-First", "1"}}),
              R"({"ok":true})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request_line(request), "POST /api/v5/trade/order HTTP/1.1");
    const auto content_type = request.find("\r\nContent-Type: application/json\r\n");
    const auto first_own = request.find("\r\nA-First: 1\r\n");
    ASSERT_NE(content_type, std::string::npos) << request;
    ASSERT_NE(first_own, std::string::npos) << request;
    EXPECT_LT(content_type, first_own);
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
}

TEST(Http, ErrorStatusStillReturnsTheBody) {
    struct Case {
        const char* status;
        const char* body;
    };
    const Case cases[] = {
        {"404 Not Found", R"({"msg":"no such path"})"},
        {"500 Internal Server Error", "<html>down</html>"},
        {"429 Too Many Requests", ""},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server(response(c.status, c.body));
        std::string from_get, from_post;
        const auto output = capture_stdout([&] {
            from_get = tavro::http::get(server.url("/x"), {}, {});
            from_post = tavro::http::post_json(server.url("/x"), "{}", {});
        });
        EXPECT_EQ(from_get, c.body) << c.status;
        EXPECT_EQ(from_post, c.body) << c.status;
        EXPECT_EQ(output, "") << c.status;
    }
}

TEST(Http, ClosedPortGivesEmptyObjectAndAReport) {
    const auto url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";

    std::string result;
    auto output = capture_stdout([&] { result = tavro::http::get(url, {{"a", "1"}}, {}); });
    EXPECT_EQ(result, "{}");
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n');
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "a plain line, not a console block";

    output = capture_stdout([&] { result = tavro::http::post_json(url, "{}", {}); });
    EXPECT_EQ(result, "{}");
    EXPECT_NE(output.find(" ERROR "), std::string::npos) << output;
    EXPECT_NE(output.find("tavro::http::post_json()"), std::string::npos) << output;
}

TEST(Http, ServerThatNeverAnswersEndsAtTheTimeLimit) {
    const tavro::http::Timeouts defaults;
    EXPECT_EQ(defaults.connect, 10s);
    EXPECT_EQ(defaults.total, 30s);

    LoopbackHttpServer server("", true);
    const tavro::http::Timeouts short_limits{500ms, 500ms};
    std::string from_get, from_post;
    const auto output = capture_stdout([&] {
        from_get = tavro::http::get(server.url("/x"), {}, {}, short_limits);
        from_post = tavro::http::post_json(server.url("/x"), "{}", {}, short_limits);
    });
    EXPECT_EQ(from_get, "{}");
    EXPECT_EQ(from_post, "{}");
    EXPECT_NE(output.find("timed out"), std::string::npos) << output;
    EXPECT_NE(output.find("tavro::http::post_json()"), std::string::npos) << output;
}

}  // namespace
