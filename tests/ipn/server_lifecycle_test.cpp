#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/server_fixture.hpp"
#include "support/raw_websocket_client.hpp"

namespace tavro::ipn {
namespace {

using test::ConsoleCapture;
using test::FS;
using test::IpnTestClient;

const std::string SOCKET_THREAD = "[ipn::Server::run()::socket_thread()] ";

// True when the parts appear in the text in this order.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const auto& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

// A socket listening on 127.0.0.1 and `port` for as long as it lives.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port) : descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening =
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(descriptor, 1) == 0;
    }
    ~PortHolder() { ::close(descriptor); }

    int descriptor;
    bool listening = false;
};

using ServerLifecycleTest = test::ServerFixture;

TEST_F(ServerLifecycleTest, LogsSevenIoThreadsAtStartAndAtStop) {
    ConsoleCapture console;
    start();
    EXPECT_TRUE(server->is_serving());
    server->stop();
    EXPECT_FALSE(server->is_running());

    const std::string text = console.text();
    EXPECT_TRUE(in_order(
        text, {SOCKET_THREAD + "Thread started", SOCKET_THREAD + "Starting IOC #8",
               SOCKET_THREAD + "Starting IOC #7", SOCKET_THREAD + "Starting IOC #6",
               SOCKET_THREAD + "Starting IOC #5", SOCKET_THREAD + "Starting IOC #4",
               SOCKET_THREAD + "Starting IOC #3", SOCKET_THREAD + "Starting IOC #2",
               "[ipn::Server::stop()] Stopping IPN Server...",
               SOCKET_THREAD + "Awaiting IOC #1 to finish...",
               SOCKET_THREAD + "Awaiting IOC #2 to finish...",
               SOCKET_THREAD + "Awaiting IOC #3 to finish...",
               SOCKET_THREAD + "Awaiting IOC #4 to finish...",
               SOCKET_THREAD + "Awaiting IOC #5 to finish...",
               SOCKET_THREAD + "Awaiting IOC #6 to finish...",
               SOCKET_THREAD + "Awaiting IOC #7 to finish...", SOCKET_THREAD + "Thread finished",
               "[ipn::Server::stop()] IPN Server stopped"}))
        << text;
    EXPECT_FALSE(console.contains("Starting IOC #1"));
    EXPECT_FALSE(console.contains("Awaiting IOC #8"));
}

TEST_F(ServerLifecycleTest, IgnoresASecondRunAndAStopWhileStopped) {
    ConsoleCapture console;
    server->stop();
    EXPECT_TRUE(console.contains(
        "[ipn::Server::stop()] Ignoring command to stop because we're not running"));
    start();
    start();
    EXPECT_EQ(console.occurrences("Thread started"), 1u);
    IpnTestClient client(port);
    EXPECT_TRUE(client.wait_for_count(6));
}

TEST_F(ServerLifecycleTest, DestroyingARunningServerStopsItAndFreesThePort) {
    start();
    ConsoleCapture console;
    server.reset();
    EXPECT_TRUE(console.contains("[ipn::Server::stop()] IPN Server stopped"));
    PortHolder holder(port);
    EXPECT_TRUE(holder.listening);
}

TEST_F(ServerLifecycleTest, ClosesItsConnectionsWithGoingAwayWhenStopped) {
    test::Journal ended;
    server->hook_on_client_disconnected(
        [&](Server&, ServerWebSocketSession&, const std::string& reason) {
            ended.record("ended <" + reason + ">");
        });
    start();
    auto greeted = connect_client();
    // One that has not read its greeting yet is closed the same way.
    auto fresh = std::make_unique<IpnTestClient>(port);
    server->stop();
    for (auto* client : {greeted.get(), fresh.get()}) {
        EXPECT_TRUE(client->wait_until_closed());
        EXPECT_EQ(client->close_code(), std::optional<std::uint16_t>(1001));
    }
    // Both ends were normal, with no reason to report.
    EXPECT_EQ(ended.all(), (std::vector<std::string>{"ended <>", "ended <>"}));
}

TEST_F(ServerLifecycleTest, AClientThatDoesNotAnswerTheCloseDoesNotHoldTheStop) {
    start();
    test::RawWebSocketClient silent(port);
    auto answering = connect_client();
    server->stop();
    EXPECT_FALSE(server->is_running());
    EXPECT_TRUE(answering->wait_until_closed());
    EXPECT_EQ(answering->close_code(), std::optional<std::uint16_t>(1001));
    EXPECT_TRUE(silent.read_until_closed());
}

TEST_F(ServerLifecycleTest, RelaysEachBusFrameOnceAfterARestart) {
    start();
    server->stop();
    start();
    auto client = connect_client();
    client->send("#4343" + FS + "s" + FS + "first" + FS);
    client->send("#4343" + FS + "s" + FS + "second" + FS);
    ASSERT_TRUE(client->wait_for(
        [](const std::string& frame) { return frame.find("second") != std::string::npos; }));
    EXPECT_EQ(client->count([](const std::string& frame) {
        return frame.find("first") != std::string::npos;
    }),
              1u);
}

TEST_F(ServerLifecycleTest, ReportsAPortInUseAsAStartFailure) {
    PortHolder holder(port);
    ASSERT_TRUE(holder.listening);
    ConsoleCapture console;
    try {
        server->run();
        FAIL() << "run() returned on a port in use";
    } catch (const tavro::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos);
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::ipn::Server::run()"});
    }
    EXPECT_FALSE(server->is_running());
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::Server::run()"));
    EXPECT_TRUE(console.contains("Address already in use"));
    EXPECT_TRUE(console.contains(SOCKET_THREAD + "Thread finished"));
}

TEST_F(ServerLifecycleTest, ReportsAnUnreadableCertificateAsAStartFailure) {
    server->certificate_chain_file = (certificate.folder() / "missing.pem").string();
    ConsoleCapture console;
    EXPECT_THROW(server->run(), tavro::exception);
    EXPECT_FALSE(server->is_running());
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::Server::run()"));
    EXPECT_TRUE(console.contains(server->certificate_chain_file));

    // With the certificate back, the same server starts.
    server->certificate_chain_file = certificate.certificate_chain_file();
    start();
    EXPECT_TRUE(server->is_serving());
}

TEST_F(ServerLifecycleTest, ReportsAKeyThatDoesNotMatchAsAStartFailure) {
    test::TestCertificate other;
    server->private_key_file = other.private_key_file();
    ConsoleCapture console;
    EXPECT_THROW(server->run(), tavro::exception);
    EXPECT_TRUE(console.contains(other.private_key_file()));
}

TEST(ServerPort, KeepsTheLowSixteenBits) {
    const Server server(application::adapter, 70000, std::make_shared<InstanceConfiguration>());
    EXPECT_EQ(server.port, 4464);
}

struct MimeCase {
    std::string path;
    std::string type;
};

void PrintTo(const MimeCase& value, std::ostream* os) { *os << value.path; }

class ServerMimeTypeTest : public ::testing::TestWithParam<MimeCase> {};

TEST_P(ServerMimeTypeTest, FollowsTheExtension) {
    EXPECT_EQ(Server::get_mime_type(GetParam().path), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Extensions, ServerMimeTypeTest,
    ::testing::Values(MimeCase{"index.html", "text/html"}, MimeCase{"index.HTML", "text/plain"},
                      MimeCase{"app.js", "text/javascript"}, MimeCase{"app.mjs", "text/javascript"},
                      MimeCase{"/a/b/site.css", "text/css"}, MimeCase{"logo.svg", "image/svg+xml"},
                      MimeCase{"logo.png", "image/png"}, MimeCase{"data.json", "application/json"},
                      MimeCase{"table.csv", "text/csv"}, MimeCase{"README", "text/plain"},
                      MimeCase{".html", "text/plain"}, MimeCase{"archive.tar.gz", "text/plain"},
                      MimeCase{"dir.html/file", "text/plain"}),
    [](const ::testing::TestParamInfo<MimeCase>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const char character : info.param.path) {
            name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
        }
        return name;
    });

}  // namespace
}  // namespace tavro::ipn
