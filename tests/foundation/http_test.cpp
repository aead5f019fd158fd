#include "foundation/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_http_server.hpp"

namespace {

using namespace std::chrono_literals;

using tavro::test::header_names;
using tavro::test::http_response;
using tavro::test::LoopbackHttpServer;
using tavro::test::request_line;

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

TEST(Http, QueryTextPutsKeysInAscendingOrderUnencoded) {
    EXPECT_EQ(tavro::http::query_text({}), "");
    EXPECT_EQ(tavro::http::query_text({{"mgnMode", "cross"}, {"instId", "ETH-USD-SWAP"}}),
              "?instId=ETH-USD-SWAP&mgnMode=cross");
    EXPECT_EQ(tavro::http::query_text({{"b", "x&y=z"}, {"a", "1 2"}}), "?a=1 2&b=x&y=z");
}

TEST(Http, GetAppendsParametersInKeyOrderWithoutEncoding) {
    LoopbackHttpServer server(http_response("200 OK", R"({"code":"0"})"));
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
    LoopbackHttpServer server(http_response("200 OK", R"({"ok":true})"));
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

TEST(Http, HeadersGoOutInTheOrderGiven) {
    LoopbackHttpServer server(http_response("200 OK", "{}"));
    const tavro::http::Headers headers{{"Z-First", "1"}, {"M-Second", "2"}, {"A-Third", "3"}};
    tavro::http::get(server.url("/x"), {}, headers);
    tavro::http::post_json(server.url("/x"), "{}", headers);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::string> wanted{"Content-Type", "Z-First", "M-Second", "A-Third"};
    EXPECT_EQ(header_names(requests[0], wanted),
              (std::vector<std::string>{"Z-First", "M-Second", "A-Third"}));
    EXPECT_EQ(header_names(requests[1], wanted),
              (std::vector<std::string>{"Content-Type", "Z-First", "M-Second", "A-Third"}));
}

// The URL would end at the "#", so the address would carry another query than the one given.
TEST(Http, AQueryHoldingAHashIsNotSent) {
    LoopbackHttpServer server(http_response("200 OK", R"({"code":"0"})"));
    std::string result;
    const auto output = capture_stdout([&] {
        result = tavro::http::get(server.url("/x"), {{"a", "x#y"}, {"b", "1"}}, {});
    });
    EXPECT_EQ(result, "{}");
    EXPECT_NE(output.find("?a=x#y&b=1"), std::string::npos) << output;
    EXPECT_EQ(tavro::http::get(server.url("/x"), {{"a", "x"}}, {}), R"({"code":"0"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(request_line(requests[0]), "GET /x?a=x HTTP/1.1");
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
        LoopbackHttpServer server(http_response(c.status, c.body));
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

// A venue may answer "{}" itself: only `fetch` tells that from a request that got no answer.
TEST(Http, FetchTellsAnEmptyObjectBodyFromAFailure) {
    LoopbackHttpServer answering(http_response("200 OK", "{}"));
    LoopbackHttpServer silent("", true);
    const tavro::http::Timeouts short_limits{500ms, 500ms};
    using Kind = tavro::http::TransportFailure::Kind;
    struct Case {
        const char* name;
        std::string url;
        tavro::http::Parameters parameters;
        std::optional<Kind> failure;
        const char* text;
    };
    const Case cases[] = {
        {"EmptyObjectBody", answering.url("/x"), {}, std::nullopt, ""},
        {"ClosedPort",
         "http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
         {},
         Kind::runtime,
         ""},
        {"NoAnswerInTime", silent.url("/x"), {}, Kind::runtime, "timed out"},
        {"UnsendableQuery", answering.url("/x"), {{"a", "x#y"}}, Kind::logic, "?a=x#y"},
    };
    for (const auto& c : cases) {
        std::optional<Kind> failure;
        std::string body;
        std::string text;
        const auto output = capture_stdout([&] {
            try {
                body = tavro::http::fetch(c.url, c.parameters, {}, short_limits);
            } catch (const tavro::http::TransportFailure& e) {
                failure = e.kind;
                text = e.what();
            }
        });
        EXPECT_EQ(failure, c.failure) << c.name;
        if (!c.failure) {
            EXPECT_EQ(body, "{}") << c.name;
        }
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(output, "") << c.name;
    }
}

}  // namespace
