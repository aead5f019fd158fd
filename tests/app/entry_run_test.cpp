#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "entry_fixture.hpp"
#include "foundation/version.hpp"
#include "ipn/events_connection.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";
const std::uint16_t OPERATIVE_TOPIC = 30595;

std::string registry(std::uint16_t port) {
    return R"({"port": )" + std::to_string(port) + R"(, "exchange": 1, "comment": "desk 2"})";
}

// Connects once the child's IPN endpoint listens; nothing when the child ends first.
std::unique_ptr<IpnTestClient> connect_to(ChildProcess& child, std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + CHILD_TIME_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            return std::make_unique<IpnTestClient>(port);
        } catch (const std::exception&) {
            if (child.wait_for_output("ERROR", 50ms)) return nullptr;
        }
    }
    return nullptr;
}

class SignalStopTest : public EntryFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SignalStopTest, ServesTheInstanceUntilTheSignalAndExitsWithZero) {
    const auto port = free_port();
    write_machine_configuration(MACHINE);
    write_instance_registry("alpha", registry(port));
    install_certificate();
    const auto child = start(TEST_VENUE, {"--run", "alpha"});

    auto client = connect_to(*child, port);
    ASSERT_NE(client, nullptr) << child->output();
    const auto handshake = client->wait_for_topic(ipn::ev::IPN_Handshake::topic, 30s);
    ASSERT_TRUE(handshake.has_value());
    // The adapter's kind, the instance id and the build number come first.
    EXPECT_THAT(*handshake,
                StartsWith(ipn_frame(ipn::ev::IPN_Handshake::topic,
                                     std::string("3\x1F") + "alpha\x1F" + version::as_string())));
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return frame == ipn_frame(ipn::ev::IPN_DeviceName::topic, "node-1");
        },
        20s));
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return frame == ipn_frame(ipn::ev::IPN_OSName::topic, "Debian 12");
        },
        20s));
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return frame == ipn_frame(ipn::ev::IPN_Comment::topic, "desk 2");
        },
        20s));
    client->send(ipn_frame(ipn::ev::IPN_Ready::topic));
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) { return frame == ipn_frame(OPERATIVE_TOPIC, "1"); }, 30s));

    child->send_signal(GetParam());
    const auto exit_code = child->wait_for_exit(CHILD_TIME_LIMIT);
    ASSERT_TRUE(exit_code.has_value()) << child->output();
    EXPECT_EQ(*exit_code, 0) << child->output();
    EXPECT_TRUE(client->wait_until_closed(30s));

    const auto output = child->output();
    EXPECT_THAT(output, HasSubstr("Creating iptables rule for port " + std::to_string(port)));
    EXPECT_THAT(output, HasSubstr("Starting adapter server..."));
    EXPECT_THAT(output, HasSubstr("Stopping adapter server..."));
    EXPECT_THAT(output, Not(HasSubstr(" ERROR")));
    EXPECT_EQ(child->errors().find("Sanitizer"), std::string::npos) << child->errors();
    EXPECT_EQ(sudo_calls(),
              "iptables -A INPUT -p tcp --dport " + std::to_string(port) + " -j ACCEPT\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStopTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// A listening socket that holds a port on 127.0.0.1.
class PortHolder {
public:
    PortHolder() : descriptor(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor < 0 ||
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(descriptor, 1) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("holding a port failed");
        }
        port = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(descriptor); }

    int descriptor;
    std::uint16_t port = 0;
};

TEST_F(EntryFixture, PortInUseEndsTheStartWithOne) {
    const PortHolder holder;
    write_machine_configuration(MACHINE);
    write_instance_registry("alpha", registry(holder.port));
    install_certificate();
    const auto outcome = run(TEST_VENUE, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("\x1b[41;97m ERROR in server->run() \x1b[0m"));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Stopping adapter server...")));
}

TEST_F(EntryFixture, MissingCertificateEndsTheStartWithOne) {
    write_machine_configuration(MACHINE);
    write_instance_registry("alpha", registry(free_port()));
    const auto outcome = run(TEST_VENUE, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("\x1b[41;97m ERROR in server->run() \x1b[0m"));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Stopping adapter server...")));
}

}  // namespace
}  // namespace tavro::test
