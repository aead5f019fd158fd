#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "entry_fixture.hpp"
#include "foundation/order.hpp"
#include "foundation/version.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/events_connection.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const RUN_MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";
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

// The instance "alpha" of the test venue, serving on `port`.
class RunningInstanceTest : public EntryFixture {
protected:
    std::unique_ptr<ChildProcess> start_instance(std::uint16_t port) {
        write_machine_configuration(RUN_MACHINE);
        write_instance_registry("alpha", registry(port));
        install_certificate();
        return start(TEST_VENUE, {"--run", "alpha"});
    }
};

class SignalStopTest : public RunningInstanceTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalStopTest, ServesTheInstanceUntilTheSignalAndExitsWithZero) {
    const auto port = free_port();
    const auto child = start_instance(port);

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
    EXPECT_EQ(client->close_code(), std::optional<std::uint16_t>(1001)) << "going away";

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

// How the console shows the start of a numbered core id.
std::string id_head(int number) {
    char head[16];
    std::snprintf(head, sizeof head, "<id-%04d-", number);
    return head;
}

// A core id of about 16 KiB whose start names its number.
std::string numbered_core_id(int number) {
    return id_head(number).substr(1) + std::string(16 * 1024, 'x');
}

TEST_F(RunningInstanceTest, WithItsOutputUnreadTheAdapterServesOnAndTheConsoleCatchesUpInOrder) {
    namespace events = ipn::adapters;
    const auto port = free_port();
    const auto child = start_instance(port);
    auto client = connect_to(*child, port);
    ASSERT_NE(client, nullptr) << child->output();
    client->send(ipn_frame(ipn::ev::IPN_Ready::topic));
    ASSERT_TRUE(client->wait_for(
        [](const std::string& frame) { return frame == ipn_frame(OPERATIVE_TOPIC, "1"); }, 30s));

    child->hold_output();
    // Their console lines are several times what the pipe and the console's queue hold.
    constexpr int COMMANDS = 200;
    for (int i = 0; i < COMMANDS; ++i) {
        client->send(ipn_frame(events::Set_CoreID::topic, numbered_core_id(i)));
    }
    const auto last_id = ipn_frame(events::Broadcast_CoreID::topic, numbered_core_id(COMMANDS - 1));
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) { return frame == last_id; }, 30s));
    // The worker cycles on: without an instrument it refuses the order at once.
    Order order;
    order.internal_order_id = InternalOrderID("A1");
    client->send(ipn_frame(events::PlaceOrder::topic, order.dump()));
    EXPECT_TRUE(client->wait_for_topic(events::Broadcast_OrderRejected::topic, 30s));

    const std::string dropped = " console messages were dropped while standard output was blocked";
    child->read_output();
    // Until the waiting lines are out, later ones are dropped as well.
    EXPECT_TRUE(child->wait_for_output(dropped, 30s));
    client->send(ipn_frame(events::Set_CoreID::topic, "after"));
    EXPECT_TRUE(child->wait_for_output("Adapter core id is set to <after>", 30s));
    child->send_signal(SIGTERM);
    const auto exit_code = child->wait_for_exit(CHILD_TIME_LIMIT);
    ASSERT_TRUE(exit_code.has_value()) << child->errors();
    EXPECT_EQ(*exit_code, 0);

    // The lines written are the first ones, in order; the count of the dropped ones follows.
    const auto output = child->output();
    std::size_t position = 0;
    int written = 0;
    for (; written < COMMANDS; ++written) {
        const auto found = output.find(id_head(written));
        if (found == std::string::npos) break;
        EXPECT_GT(found, position) << written;
        position = found;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, COMMANDS);
    const auto notice = output.find(dropped, position);
    ASSERT_NE(notice, std::string::npos);
    const auto count_start = output.find_last_not_of("0123456789", notice - 1) + 1;
    EXPECT_GE(std::stoi(output.substr(count_start, notice - count_start)), COMMANDS - written);
    EXPECT_LT(notice, output.find("Adapter core id is set to <after>"));
    for (int dropped_id = written; dropped_id < COMMANDS; ++dropped_id) {
        EXPECT_EQ(output.find(id_head(dropped_id)), std::string::npos) << dropped_id;
    }
}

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
    write_machine_configuration(RUN_MACHINE);
    write_instance_registry("alpha", registry(holder.port));
    install_certificate();
    const auto outcome = run(TEST_VENUE, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("\x1b[41;97m ERROR in server->run() \x1b[0m"));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Stopping adapter server...")));
}

TEST_F(EntryFixture, MissingCertificateEndsTheStartWithOne) {
    write_machine_configuration(RUN_MACHINE);
    write_instance_registry("alpha", registry(free_port()));
    const auto outcome = run(TEST_VENUE, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("\x1b[41;97m ERROR in server->run() \x1b[0m"));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Stopping adapter server...")));
}

}  // namespace
}  // namespace tavro::test
