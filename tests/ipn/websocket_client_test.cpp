#include "ipn/websocket_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipn/console_capture.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"
#include "support/tls_websocket_test_server.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::ipn {
namespace {

using namespace std::chrono_literals;
using test::ConsoleCapture;
using test::TlsWebSocketTestServer;

// What the client's callbacks saw, for the test's thread.
class Recorder {
public:
    explicit Recorder(WebSocketClient& client) {
        client.on_connected = [this](WebSocketClient* self) {
            if (on_open) on_open(self);
            record([this] { ++opened; });
        };
        client.on_message = [this](WebSocketClient*, const std::string& text) {
            record([&] { messages.push_back(text); });
        };
        client.on_disconnected = [this](WebSocketClient*, const std::string& reason) {
            record([&] { reasons.push_back(reason); });
        };
    }

    bool wait_opened(std::size_t count) {
        return wait([&] { return opened >= count; });
    }
    bool wait_closed(std::size_t count) {
        return wait([&] { return reasons.size() >= count; });
    }
    bool wait_messages(std::size_t count) {
        return wait([&] { return messages.size() >= count; });
    }
    std::vector<std::string> close_reasons() {
        std::lock_guard lock(mutex);
        return reasons;
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    template <typename Change>
    void record(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    template <typename Condition>
    bool wait(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, condition);
    }

public:
    // Runs in the open callback before it is recorded.
    std::function<void(WebSocketClient*)> on_open;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t opened = 0;
    std::vector<std::string> messages;
    std::vector<std::string> reasons;
};

// Leaves the client idle and unused by any connection thread, so it can be destroyed.
void wait_idle(WebSocketClient& client) {
    for (int attempt = 0; attempt < 1000 && (client.state != 1 || !client.is_ready()); ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(client.state, 1);
    ASSERT_TRUE(client.is_ready());
}

// The venue's certificate comes from a test authority that the clients trust.
class WebSocketClientTest : public ::testing::Test {
protected:
    test::TestCertificate certificate;
    test::TrustedAuthority trust{certificate.ca_file()};
    TlsWebSocketTestServer venue{certificate};
};

struct AddressCase {
    std::string address;
    std::string host;
    std::string path;
    std::string port;
};

void PrintTo(const AddressCase& value, std::ostream* os) { *os << value.address; }

class WebSocketClientAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebSocketClientAddressTest, KeepsHostPathAndPortOfTheAddress) {
    const AddressCase& expected = GetParam();
    WebSocketClient client(expected.address);
    EXPECT_EQ(client.get_host(), expected.host);
    EXPECT_EQ(client.get_path(), expected.path);
    EXPECT_EQ(client.get_port(), expected.port);
    EXPECT_EQ(client.state, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WebSocketClientAddressTest,
    ::testing::Values(AddressCase{"wss://ws.okx.com/ws/v5/public", "ws.okx.com", "/ws/v5/public",
                                  "443"},
                      AddressCase{"wss://stream.bybit.com:9443/v5/private?x=1#top",
                                  "stream.bybit.com", "/v5/private", "9443"},
                      AddressCase{"wss://host.example:/p%20q", "host.example", "/p%20q", "443"},
                      AddressCase{"ws://host.example", "host.example", "", "443"},
                      AddressCase{"wss://127.0.0.1:9000/feed", "", "/feed", "9000"},
                      AddressCase{"wss://[::1]:9000/feed", "", "/feed", "9000"},
                      AddressCase{"/relative/only", "", "/relative/only", "443"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) {
        std::string name;
        for (const char character : info.param.address) {
            name += std::isalnum(static_cast<unsigned char>(character)) ? character : '_';
        }
        return name;
    });

TEST(WebSocketClientAddress, RejectsAnUnparsableAddressAndKeepsTheOldOne) {
    WebSocketClient client("wss://venue.example:7000/ws");
    EXPECT_THROW(client.set_server_address("wss://bad host/ws"), std::runtime_error);
    EXPECT_EQ(client.get_host(), "venue.example");
    EXPECT_EQ(client.get_path(), "/ws");
    EXPECT_EQ(client.get_port(), "7000");
    EXPECT_THROW(WebSocketClient("wss://bad host/ws"), std::runtime_error);
}

TEST_F(WebSocketClientTest, OpensExchangesTextsAndSendsOnlyTheProtocolHeaders) {
    ConsoleCapture console;
    venue.on_open = [](TlsWebSocketTestServer::Connection& connection) {
        connection.send("welcome");
    };
    venue.on_message = [](TlsWebSocketTestServer::Connection& connection,
                          const std::string& message) { connection.send("echo:" + message); };

    WebSocketClient client("wss://localhost:" + std::to_string(venue.port()) +
                           "/ws/v5/private?brokerId=9#frag");
    Recorder recorder(client);
    recorder.on_open = [](WebSocketClient* self) {
        EXPECT_EQ(self->state, 3);
        self->send("login");
    };
    client.connect();

    ASSERT_TRUE(recorder.wait_messages(2));
    EXPECT_EQ(recorder.received(), (std::vector<std::string>{"welcome", "echo:login"}));
    client.send("ping");
    ASSERT_TRUE(recorder.wait_messages(3));
    EXPECT_EQ(recorder.received().back(), "echo:ping");
    EXPECT_EQ(venue.messages(), (std::vector<std::string>{"login", "ping"}));

    const auto connection = venue.connection(0);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->target(), "/ws/v5/private");
    std::vector<std::string> names;
    for (const auto& [name, value] : connection->headers()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version", "Upgrade"}));
    EXPECT_EQ(connection->headers().find("Host")->second,
              "localhost:" + std::to_string(venue.port()));

    const std::string port = std::to_string(venue.port());
    EXPECT_TRUE(console.contains("[WebSocketClient] Connecting to WebSocket Server <localhost:" +
                                 port + "/ws/v5/private>..."));
    EXPECT_TRUE(
        console.contains("[WebSocketClient] Connection to WebSocket Server "
                         "<localhost/ws/v5/private> at port <" +
                         port + "> established successfully"));

    client.disconnect("");
    wait_idle(client);
}

// A venue's callback sends, then goes on with something slow (a blocking request): the venue has
// the text meanwhile.
TEST_F(WebSocketClientTest, ATextSentFromACallbackGoesOutBeforeTheCallbackReturns) {
    venue.on_open = [](TlsWebSocketTestServer::Connection& connection) {
        connection.send("logged in");
    };
    WebSocketClient client(venue.address());
    client.verbose = false;
    Recorder recorder(client);
    std::promise<bool> seen;
    client.on_message = [&](WebSocketClient* self, const std::string&) {
        self->send("subscribe");
        seen.set_value(
            venue.wait_for_message([](const std::string& text) { return text == "subscribe"; })
                .has_value());
    };
    client.connect();
    EXPECT_TRUE(seen.get_future().get());
    client.disconnect("");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, HandsOnTheDisconnectReasonWhateverTheCloseReports) {
    ConsoleCapture console;
    venue.on_open = [](TlsWebSocketTestServer::Connection& connection) { connection.send("hold"); };
    WebSocketClient client(venue.address("/feed"));
    Recorder recorder(client);
    // The connection thread waits in the message callback, so the closing handshake cannot end
    // the connection before the state is looked at.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    client.on_message = [&entered, released](WebSocketClient*, const std::string&) {
        entered.set_value();
        released.wait_for(20s);
    };
    client.connect();
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

    client.disconnect("Adapter is shutting down");
    EXPECT_EQ(client.state, 4);
    release.set_value();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons(), (std::vector<std::string>{"Adapter is shutting down"}));
    EXPECT_TRUE(venue.wait_for_disconnections(1));
    wait_idle(client);
    EXPECT_TRUE(console.contains("[WebSocketClient] Disconnect procedure initiated"));
    EXPECT_TRUE(console.contains("> is down: Adapter is shutting down"));
}

TEST_F(WebSocketClientTest, ReportsACloseWithoutReasonAsClosedByClient) {
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_opened(1));
    client.disconnect("");
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "Normally closed by client");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, ReportsTheServerClosingAsNormallyClosedByServer) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(venue.wait_for_connections(1));
    venue.connection(0)->close();

    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "Normally closed by server");
    wait_idle(client);
    EXPECT_TRUE(console.contains(
        "[WebSocketClient] Reading failed: connection is normally closed by server"));
}

TEST_F(WebSocketClientTest, ReportsABrokenConnectionWithTheReadError) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(venue.wait_for_connections(1));
    venue.connection(0)->drop();

    ASSERT_TRUE(recorder.wait_closed(1));
    const std::string reason = recorder.close_reasons().front();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("Normally closed"), std::string::npos);
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::WebSocketClient::on_read()"));
    wait_idle(client);
}

TEST_F(WebSocketClientTest, DeliversBinaryMessagesAsTheirRawBytesInArrivalOrder) {
    const std::string bytes("\x00\xff\x1c binary", 10);
    venue.on_open = [&](TlsWebSocketTestServer::Connection& connection) {
        connection.send_binary(bytes);
        for (int index = 0; index < 50; ++index) connection.send(std::to_string(index));
    };
    WebSocketClient client(venue.address());
    client.verbose = false;
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_messages(51));
    const auto received = recorder.received();
    EXPECT_EQ(received.front(), bytes);
    for (int index = 0; index < 50; ++index) EXPECT_EQ(received[index + 1], std::to_string(index));
    client.disconnect("");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, DropsTextsSentWhileNotConnected) {
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.send("before connect");
    recorder.on_open = [](WebSocketClient* self) { self->send("first"); };
    client.connect();
    ASSERT_TRUE(venue.wait_for_message([](const std::string&) { return true; }));
    EXPECT_EQ(venue.messages().front(), "first");
    client.disconnect("");
    wait_idle(client);
    client.send("after close");
    client.connect();
    ASSERT_TRUE(recorder.wait_opened(2));
    client.disconnect("");
    wait_idle(client);
    for (const auto& message : venue.messages()) EXPECT_EQ(message, "first");
}

TEST_F(WebSocketClientTest, ConnectWhileConnectedChangesNothing) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_opened(1));
    client.connect();
    EXPECT_EQ(client.state, 3);
    EXPECT_EQ(console.occurrences("[WebSocketClient] Connect procedure initiated"), 1u);
    client.disconnect("");
    wait_idle(client);
    EXPECT_EQ(venue.connection(1), nullptr);
}

TEST_F(WebSocketClientTest, DisconnectOnAnIdleClientKeepsNoReason) {
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.disconnect("never stored");
    EXPECT_EQ(client.state, 1);
    client.connect();
    ASSERT_TRUE(venue.wait_for_connections(1));
    venue.connection(0)->close();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "Normally closed by server");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, ReportsARefusedConnectionAndReturnsToIdle) {
    ConsoleCapture console;
    WebSocketClient client("wss://localhost:" + std::to_string(test::free_port()) + "/");
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "Connection refused");
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::WebSocketClient::on_connect()"));
    EXPECT_TRUE(console.contains("> is down: Connection refused"));
    wait_idle(client);
}

TEST_F(WebSocketClientTest, FailsAtTheServerNameStepForAnIpLiteral) {
    ConsoleCapture console;
    WebSocketClient client("wss://127.0.0.1:" + std::to_string(venue.port()) + "/");
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    const std::string reason = recorder.close_reasons().front();
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::WebSocketClient::run() "));
    EXPECT_TRUE(console.contains(reason));
    EXPECT_FALSE(console.contains("Resolving hostname"));
    wait_idle(client);
    EXPECT_EQ(venue.connection(0), nullptr);
}

struct UntrustedCase {
    std::string name;
    // The host the venue's certificate names.
    std::string certificate_host;
    // Whether the clients trust the authority that signed it.
    bool authority_trusted;
    std::string reason;
};

void PrintTo(const UntrustedCase& value, std::ostream* os) { *os << value.name; }

class WebSocketClientUntrustedVenueTest : public ::testing::TestWithParam<UntrustedCase> {};

TEST_P(WebSocketClientUntrustedVenueTest, RefusesTheVenueAtTheTlsHandshakeNamingTheReason) {
    const UntrustedCase& c = GetParam();
    test::TestCertificate certificate(c.certificate_host);
    test::TrustedAuthority trust(c.authority_trusted ? certificate.ca_file() : "");
    TlsWebSocketTestServer venue(certificate);
    ConsoleCapture console;
    WebSocketClient client(venue.address("/ws"));
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    const std::string expected = "The certificate of <localhost> is not trusted: " + c.reason;
    EXPECT_EQ(recorder.close_reasons().front(), expected);
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::WebSocketClient::on_ssl_handshake()"));
    EXPECT_TRUE(console.contains(expected));
    wait_idle(client);
    EXPECT_EQ(venue.connection(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketClientUntrustedVenueTest,
    ::testing::Values(UntrustedCase{"UnknownAuthority", "localhost", false,
                                    "self-signed certificate in certificate chain"},
                      UntrustedCase{"CertificateForAnotherHost", "venue.example", true,
                                    "hostname mismatch"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WebSocketClientTest, ReportsARefusedUpgradeAtTheWebSocketHandshake) {
    ConsoleCapture console;
    venue.refuse_upgrades = true;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_FALSE(recorder.close_reasons().front().empty());
    EXPECT_TRUE(console.contains("ERROR tavro::ipn::WebSocketClient::on_websocket_handshake()"));
    wait_idle(client);
}

TEST_F(WebSocketClientTest, AnExceptionInTheMessageCallbackEndsTheConnection) {
    ConsoleCapture console;
    venue.on_open = [](TlsWebSocketTestServer::Connection& connection) {
        connection.send("poison");
    };
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.on_message = [](WebSocketClient*, const std::string& text) {
        throw std::runtime_error("cannot parse " + text);
    };
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "");
    EXPECT_TRUE(console.contains("cannot parse poison"));
    EXPECT_TRUE(console.contains("tavro::ipn::WebSocketClient::ioc_thread()"));
    EXPECT_TRUE(console.contains("> is down: Normally closed"));
    wait_idle(client);

    // The abandoned connection does not disturb the next one.
    client.on_message = nullptr;
    venue.on_open = nullptr;
    client.connect();
    ASSERT_TRUE(recorder.wait_opened(2));
    client.disconnect("done");
    ASSERT_TRUE(recorder.wait_closed(2));
    EXPECT_EQ(recorder.close_reasons().back(), "done");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, AnExceptionInTheOpenCallbackClosesTheConnection) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    recorder.on_open = [](WebSocketClient*) { throw std::runtime_error("cannot subscribe"); };
    client.connect();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons().front(), "");
    EXPECT_TRUE(console.contains("cannot subscribe"));
    // The venue sees the connection end without waiting for the next connect.
    EXPECT_TRUE(venue.wait_for_disconnections(1));
    wait_idle(client);
}

TEST_F(WebSocketClientTest, DisconnectDuringTheHandshakeEndsTheAttempt) {
    std::promise<void> asked;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    venue.before_upgrade_reply = [&asked, answered] {
        asked.set_value();
        answered.wait();
    };
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    std::atomic<bool> opened{false};
    recorder.on_open = [&opened](WebSocketClient*) { opened = true; };
    client.connect();
    asked.get_future().wait();
    EXPECT_EQ(client.state, 2);
    client.disconnect("Instrument changed");
    answer.set_value();
    ASSERT_TRUE(recorder.wait_closed(1));
    EXPECT_EQ(recorder.close_reasons(), (std::vector<std::string>{"Instrument changed"}));
    EXPECT_FALSE(opened);
    wait_idle(client);
}

TEST_F(WebSocketClientTest, ReconnectsAtOnceWithoutDelay) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.connect();
    ASSERT_TRUE(recorder.wait_opened(1));

    client.reconnect(0ns, "Instrument changed");
    ASSERT_TRUE(recorder.wait_opened(2));
    EXPECT_EQ(recorder.close_reasons(), (std::vector<std::string>{"Instrument changed"}));
    EXPECT_TRUE(venue.wait_for_connections(2));
    ASSERT_TRUE(console.wait_for("[WebSocketClient] Reconnect sequence finished"));
    EXPECT_TRUE(console.contains("[WebSocketClient] Reconnect sequence started..."));
    EXPECT_FALSE(console.contains("Reconnect is delayed"));
    client.disconnect("");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, DelaysAReconnectOfAnIdleClientAndTellsTheDueTime) {
    ConsoleCapture console;
    WebSocketClient client(venue.address());
    Recorder recorder(client);
    client.reconnect(1s, "");
    ASSERT_TRUE(recorder.wait_opened(1));
    const std::string text = console.text();
    const std::string marker = "[WebSocketClient] Reconnect is delayed until <";
    const auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    // "%FT%T", a point, three digits of milliseconds, "Z".
    const std::string due = text.substr(at + marker.size(), 28);
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ>...";
    ASSERT_EQ(due.size(), shape.size());
    for (std::size_t index = 0; index < shape.size(); ++index) {
        if (shape[index] == 'd') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(due[index]))) << due;
        } else {
            EXPECT_EQ(due[index], shape[index]) << due;
        }
    }
    client.disconnect("");
    wait_idle(client);
}

TEST_F(WebSocketClientTest, ConcurrentConnectsStartOneConnection) {
    WebSocketClient client(venue.address());
    client.verbose = false;
    Recorder recorder(client);
    std::vector<std::thread> callers;
    for (int index = 0; index < 4; ++index) callers.emplace_back([&] { client.connect(); });
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(recorder.wait_opened(1));
    client.disconnect("");
    wait_idle(client);
    EXPECT_EQ(venue.connection(1), nullptr);
}

}  // namespace
}  // namespace tavro::ipn
