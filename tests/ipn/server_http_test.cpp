#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/version.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/server_fixture.hpp"
#include "support/https_exchange.hpp"

namespace tavro::ipn {
namespace {

using test::ConsoleCapture;
using test::https_exchange;

struct Response {
    std::string status_line;
    std::multimap<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
};

// Splits the bytes into HTTP responses whose bodies have a Content-Length.
std::vector<Response> parse_responses(const std::string& bytes) {
    std::vector<Response> responses;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t head_end = bytes.find("\r\n\r\n", at);
        if (head_end == std::string::npos) break;
        Response response;
        std::size_t line_end = bytes.find("\r\n", at);
        response.status_line = bytes.substr(at, line_end - at);
        while (line_end < head_end) {
            const std::size_t start = line_end + 2;
            line_end = bytes.find("\r\n", start);
            const std::string line = bytes.substr(start, line_end - start);
            const std::size_t colon = line.find(": ");
            response.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
        const std::size_t length = std::stoul(response.header("Content-Length") == "<none>"
                                                  ? "0"
                                                  : response.header("Content-Length"));
        response.body = bytes.substr(head_end + 4, length);
        at = head_end + 4 + length;
        responses.push_back(response);
    }
    return responses;
}

std::string request(const std::string& method, const std::string& target,
                    const std::string& extra_headers = "Connection: close\r\n") {
    return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "\r\n";
}

// Runs a command line and returns its exit status and standard output.
std::pair<int, std::string> run_command(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    std::array<char, 4096> chunk{};
    while (const std::size_t bytes = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), bytes);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class ServerHttpTest : public test::ServerFixture {
protected:
    void SetUp() override { start(); }

    const std::string server_header = "Tavro IPN Server version " + version::as_string();
};

TEST_F(ServerHttpTest, AcceptsTls13AndRefusesTls12) {
    ConsoleCapture console;
    EXPECT_NE(run_command("timeout 10 openssl s_client -connect localhost:" + std::to_string(port) +
                          " -tls1_2 </dev/null 2>&1")
                  .first,
              0);
    EXPECT_EQ(run_command("timeout 10 openssl s_client -connect localhost:" + std::to_string(port) +
                          " -tls1_3 </dev/null 2>&1")
                  .first,
              0);
    EXPECT_TRUE(console.wait_for("tavro::ipn::ServerHTTPSession::on_handshake()"));
}

TEST_F(ServerHttpTest, AnswersOptionsWithPermissiveCrossOriginHeaders) {
    const auto [status, output] = run_command(
        "curl -k -s -i --noproxy '*' -X OPTIONS https://localhost:" + std::to_string(port) +
        "/any/target");
    ASSERT_EQ(status, 0) << output;
    const auto responses = parse_responses(output);
    ASSERT_EQ(responses.size(), 1u) << output;
    const Response& response = responses.front();
    EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.header("Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(response.header("Access-Control-Allow-Methods"), "*");
    EXPECT_EQ(response.header("Server"), server_header);
    EXPECT_EQ(response.header("Content-Length"), "0");
    EXPECT_EQ(response.body, "");
}

struct RefusalCase {
    std::string method;
    std::string target;
    std::string body;
    std::string allow_origin;
    std::string cache_control;
};

void PrintTo(const RefusalCase& value, std::ostream* os) {
    *os << value.method << " " << value.target;
}

class ServerHttpRefusalTest : public ServerHttpTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerHttpRefusalTest, AnswersBadRequestWithTheReason) {
    const RefusalCase& expected = GetParam();
    const auto result = https_exchange(port, request(expected.method, expected.target));
    ASSERT_TRUE(result.handshake_done);
    const auto responses = parse_responses(result.received);
    ASSERT_EQ(responses.size(), 1u) << result.received;
    const Response& response = responses.front();
    EXPECT_EQ(response.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(response.body, expected.body);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_EQ(response.header("Server"), server_header);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), expected.allow_origin);
    EXPECT_EQ(response.header("Cache-Control"), expected.cache_control);
    EXPECT_EQ(response.header("Connection"), "close");
}

const std::string CACHE = "public, max-age=31536000, immutable";

INSTANTIATE_TEST_SUITE_P(
    Requests, ServerHttpRefusalTest,
    ::testing::Values(
        RefusalCase{"GET", "/", "HTTP GET request handler is not available", "*", CACHE},
        RefusalCase{"GET", "/a/../b", "Illegal request target", "<none>", "<none>"},
        RefusalCase{"OPTIONS", "*", "Illegal request target", "<none>", "<none>"},
        RefusalCase{"POST", "/orders", "HTTP POST request handler is not available", "*", "<none>"},
        RefusalCase{"HEAD", "/", "Unsupported HTTP Method", "<none>", "<none>"},
        RefusalCase{"PUT", "/x", "Unsupported HTTP Method", "<none>", "<none>"},
        RefusalCase{"DELETE", "/x", "Unsupported HTTP Method", "<none>", "<none>"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        return info.param.method + "_" + std::to_string(info.index);
    });

TEST_F(ServerHttpTest, AnswersPipelinedRequestsInOrderAndKeepsAliveOnlyWhenAsked) {
    const auto result =
        https_exchange(port, request("OPTIONS", "/first", "") + request("GET", "/second", "") +
                                 request("OPTIONS", "/third"));
    const auto responses = parse_responses(result.received);
    ASSERT_EQ(responses.size(), 3u) << result.received;
    EXPECT_EQ(responses[0].status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(responses[0].header("Connection"), "<none>");
    EXPECT_EQ(responses[1].body, "HTTP GET request handler is not available");
    EXPECT_EQ(responses[2].status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(responses[2].header("Connection"), "close");
}

TEST_F(ServerHttpTest, AnswersManyPipelinedRequestsPastTheQueueLimit) {
    std::string requests;
    for (int index = 0; index < 40; ++index) requests += request("OPTIONS", "/n", "");
    requests += request("OPTIONS", "/last");
    const auto responses = parse_responses(https_exchange(port, requests).received);
    EXPECT_EQ(responses.size(), 41u);
}

TEST_F(ServerHttpTest, AnswersRequestsPipelinedBeforeAnUpgradeFirst) {
    const std::string upgrade =
        request("GET", "/",
                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
    std::string requests;
    for (int index = 0; index < 200; ++index) requests += request("OPTIONS", "/n", "");
    const auto result = https_exchange(port, requests + upgrade, [](const std::string& received) {
        // The greeting's last frame is the bus handshake of the instance.
        return received.find("inst-7\x1F") != std::string::npos;
    });
    const std::size_t switching = result.received.find("HTTP/1.1 101 Switching Protocols");
    ASSERT_NE(switching, std::string::npos) << result.received.size();
    const auto answers = parse_responses(result.received.substr(0, switching));
    ASSERT_EQ(answers.size(), 200u);
    for (const auto& answer : answers) EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
}

TEST_F(ServerHttpTest, ClosesWithoutAnswerOnOversizedRequests) {
    const std::string big_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
    const auto header_result = https_exchange(port, request("OPTIONS", "/", big_header));
    EXPECT_TRUE(header_result.handshake_done);
    EXPECT_EQ(header_result.received, "");

    const std::string body(70000, 'b');
    const auto body_result = https_exchange(
        port, "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 70000\r\n\r\n" + body);
    EXPECT_TRUE(body_result.handshake_done);
    EXPECT_EQ(body_result.received, "");
}

TEST_F(ServerHttpTest, WarnsAboutPlainHttpAndClosesWithoutAnswer) {
    ConsoleCapture console;
    const auto result = https_exchange(port, request("GET", "/"), nullptr, true);
    EXPECT_EQ(result.received, "");
    EXPECT_TRUE(console.wait_for("Plain HTTP request"));
    EXPECT_TRUE(console.contains(" WARNING "));
}

TEST_F(ServerHttpTest, UpgradesToAWebSocketOnAnyTargetWithItsServerHeader) {
    const auto result = https_exchange(
        port,
        request("GET", "/no/such/page?x=1",
                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"),
        [](const std::string& received) { return received.find("\r\n\r\n") != std::string::npos; });
    const auto responses = parse_responses(result.received);
    ASSERT_FALSE(responses.empty()) << result.received;
    EXPECT_EQ(responses.front().status_line, "HTTP/1.1 101 Switching Protocols");
    EXPECT_EQ(responses.front().header("Server"), server_header);

    test::IpnTestClient client(port, "/any/where");
    EXPECT_TRUE(client.wait_for_count(6));
}

}  // namespace
}  // namespace tavro::ipn
