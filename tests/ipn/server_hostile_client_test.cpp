#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/descriptor_drought.hpp"
#include "ipn/event.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/server_fixture.hpp"
#include "support/plain_tcp_client.hpp"
#include "support/raw_websocket_client.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::ipn {
namespace {

using test::ConsoleCapture;
using test::DescriptorDrought;
using test::FS;
using test::ipn_frame;
using test::IpnTestClient;
using test::RawWebSocketClient;

constexpr std::uint16_t ECHOED = 4000;

// The server answers every command of one topic by broadcasting its payload, as the adapter
// does with the settings it stores.
class ServerHostileClientTest : public test::ServerFixture {
protected:
    void echo_commands() {
        server->subscribe(ECHOED, [this](Server* self, ServerWebSocketSession*,
                                         const std::shared_ptr<RawEvent>& event) {
            handled.record(event->payload);
            self->broadcast(std::make_shared<RawEvent>(ECHOED, event->payload));
        });
    }

    // Records the end of every connection as its session id, a blank and the reason.
    void record_ends() {
        server->hook_on_client_disconnected(
            [this](Server&, ServerWebSocketSession& session, const std::string& reason) {
                ended.record(session.session_id.text + " " + reason);
            });
    }

    test::Journal handled;
    test::Journal ended;
};

// A Node client with the `ws` package checks every text frame it receives; a frame that is not
// UTF-8 makes it drop the connection.
const char* const NODE_CLIENTS = R"(
const WebSocket = require('ws');
const url = 'wss://localhost:' + process.argv[2] + '/';
const options = { rejectUnauthorized: false };
const FS = '\x1C';
const say = (line) => process.stdout.write(line + '\n');
setTimeout(() => { say('timed out'); process.exit(2); }, 15000);
const bad = Buffer.concat([Buffer.from('@4000' + FS + 'core-'), Buffer.from([0xC3, 0x28, 0xFF])]);

const watcher = new WebSocket(url, options);
let greeting = 0;
watcher.on('message', (data) => {
  if (++greeting === 6) misbehave();
  if (data.toString() === '@4000' + FS + 'done') {
    say('watcher got done');
    watcher.close(1000);
  }
});
watcher.on('close', (code) => { say('watcher closed ' + code); process.exit(0); });
watcher.on('error', (error) => say('watcher error ' + error.message));

function misbehave() {
  const binary = new WebSocket(url, options);
  binary.on('open', () => {
    binary.send(bad, { binary: true });
    const text = new WebSocket(url, options);
    text.on('open', () => text.send(bad, { binary: false }));
    text.on('error', () => {});
    text.on('close', (code) => {
      say('text sender closed ' + code);
      binary.send('@4000' + FS + 'done');
    });
  });
}
)";

struct NodeRun {
    int status;
    std::string output;
};

// Runs `script` with Node, the server's port as its argument, and collects what it prints.
NodeRun run_node_clients(const std::string& script, std::uint16_t port) {
    const auto folder = test::make_temporary_folder("tavro-ipn-node-");
    std::ofstream(folder / "clients.js") << script;
    const std::string command = "NODE_PATH=/usr/share/nodejs timeout 30 node " +
                                (folder / "clients.js").string() + " " + std::to_string(port) +
                                " 2>&1";
    NodeRun run{-1, ""};
    if (FILE* node = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, node) != nullptr) run.output += chunk;
        run.status = ::pclose(node);
    }
    std::filesystem::remove_all(folder);
    return run;
}

TEST_F(ServerHostileClientTest, RefusesCommandsThatAreNotUtf8AndKeepsANodeClientConnected) {
    echo_commands();
    start();
    ConsoleCapture console;
    const auto [status, output] = run_node_clients(NODE_CLIENTS, port);

    EXPECT_EQ(status, 0) << output;
    // The text frame is refused by the WebSocket layer itself, which ends that connection.
    EXPECT_NE(output.find("text sender closed 1007"), std::string::npos) << output;
    EXPECT_NE(output.find("watcher got done\nwatcher closed 1000"), std::string::npos) << output;
    EXPECT_EQ(handled.all(), std::vector<std::string>{"done"});
    EXPECT_TRUE(console.wait_for("sent a command that is not valid UTF-8; it is refused"));
}

// A Node client that sends one text frame that is not UTF-8 and tells how its connection ended.
const char* const NODE_TEXT_SENDER = R"(
const WebSocket = require('ws');
const say = (line) => process.stdout.write(line + '\n');
setTimeout(() => { say('timed out'); process.exit(2); }, 15000);
const client = new WebSocket('wss://localhost:' + process.argv[2] + '/', { rejectUnauthorized: false });
let greeting = 0;
client.on('message', () => {
  if (++greeting === 6) {
    client.send(Buffer.concat([Buffer.from('@4000\x1Ccore-'), Buffer.from([0xC3, 0x28])]),
                { binary: false });
  }
});
client.on('error', () => {});
client.on('close', (code) => { say('closed ' + code); process.exit(0); });
)";

TEST_F(ServerHostileClientTest, NamesTheClientAndTheReasonWhenATextFrameIsNotUtf8) {
    record_ends();
    echo_commands();
    start();
    ConsoleCapture console;
    const auto [status, output] = run_node_clients(NODE_TEXT_SENDER, port);

    EXPECT_EQ(status, 0) << output;
    // The WebSocket rule for a text frame that is not UTF-8.
    EXPECT_EQ(output, "closed 1007\n");
    ASSERT_TRUE(ended.wait_for_count(1));
    const std::string reason =
        "sent a text frame that is not valid UTF-8; the connection is closed with code 1007";
    const std::string entry = ended.all().front();
    const std::string session = entry.substr(0, entry.find(' '));
    EXPECT_EQ(entry, session + " " + reason);
    EXPECT_TRUE(console.wait_for("IPN Client " + session + " " + reason)) << console.text();
    EXPECT_FALSE(console.contains("close notify")) << console.text();
    EXPECT_TRUE(handled.all().empty());
}

TEST_F(ServerHostileClientTest, NamesTheClientWhoseFrameBreaksTheProtocol) {
    record_ends();
    start();
    ConsoleCapture console;
    RawWebSocketClient offender(port);

    // Reserved bits that no extension gave a meaning; the client answers the close frame.
    offender.write_frame(0xF1, 4, "@123");
    EXPECT_TRUE(offender.read_until_closed());
    ASSERT_TRUE(ended.wait_for_count(1));
    const std::string entry = ended.all().front();
    const std::string session = entry.substr(0, entry.find(' '));
    const std::string reason = "broke the WebSocket protocol; the connection is closed";
    EXPECT_EQ(entry, session + " " + reason);
    EXPECT_TRUE(console.wait_for("IPN Client " + session + " " + reason)) << console.text();
}

TEST_F(ServerHostileClientTest, RefusesABinaryCommandThatIsNotUtf8AndReadsTheNextOne) {
    echo_commands();
    start();
    ConsoleCapture console;
    RawWebSocketClient sender(port);
    auto watcher = connect_client();

    // Binary frames (opcode 2) are read as commands too.
    const std::string bad = ipn_frame(ECHOED, "core-\xED\xA0\x80");
    sender.write_frame(0x82, bad.size(), bad);
    const std::string good = ipn_frame(ECHOED, "core-\xC3\xA9");
    sender.write_frame(0x82, good.size(), good);
    ASSERT_TRUE(watcher->wait_for([&](const std::string& frame) { return frame == good; }));
    EXPECT_EQ(handled.all(), std::vector<std::string>{"core-\xC3\xA9"});
    EXPECT_EQ(watcher->count([&](const std::string& frame) { return frame == bad; }), 0u);
    ASSERT_TRUE(console.wait_for("not valid UTF-8"));
    EXPECT_EQ(console.occurrences("not valid UTF-8"), 1u);
}

TEST_F(ServerHostileClientTest, ClosesAClientThatStopsReadingWhileTheOthersGetEveryFrame) {
    server->write_queue_limit = 1024 * 1024;
    start();
    RawWebSocketClient stalled(port);
    auto reader = connect_client();
    ConsoleCapture console;

    // The kernel's socket buffers take some megabytes before the server's queue grows.
    const std::string filler(64 * 1024, 'x');
    std::vector<std::string> sent;
    while (!console.contains("bytes of frames waiting unsent") && sent.size() < 2000) {
        sent.push_back(ipn_frame(54417, std::to_string(sent.size()) + filler));
        server->broadcast(sent.back());
        // The reader keeps up, so only the stalled client's queue grows.
        ASSERT_TRUE(reader->wait_for_count(6 + sent.size()));
    }
    ASSERT_TRUE(console.wait_for("more than 1048576; the connection is closed"));
    EXPECT_TRUE(stalled.read_until_closed());

    sent.push_back(ipn_frame(54417, "after"));
    server->broadcast(sent.back());
    ASSERT_TRUE(reader->wait_for_count(6 + sent.size()));
    const auto frames = reader->frames();
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), frames.begin() + 6, frames.end()));
    EXPECT_EQ(console.occurrences("bytes of frames waiting unsent"), 1u);
}

// The reply a client asks for is not counted against the bound of its write queue, but a second
// one asked before the first was read is: a client that asks again and again without reading
// cannot make the server hold its replies without end.
TEST_F(ServerHostileClientTest, ClosesAClientThatAsksForRepliesWithoutReadingThem) {
    server->write_queue_limit = 64 * 1024;
    // Larger than what the kernel's socket buffers take, so that the first reply still waits.
    std::vector<std::shared_ptr<const std::string>> reply(
        16, std::make_shared<const std::string>(ipn_frame(54417, std::string(1024 * 1024, 'r'))));
    server->hook_on_client_connected([&reply](Server& self, ServerWebSocketSession& session) {
        self.hold(session);
        self.send_held(session, reply);
    });
    start();
    RawWebSocketClient stalled(port);
    ConsoleCapture console;

    const std::string ready = ipn_frame(2);
    for (int ask = 0; ask < 2; ++ask) stalled.write_frame(0x81, ready.size(), ready);
    ASSERT_TRUE(console.wait_for("bytes of frames waiting unsent"));
    EXPECT_TRUE(stalled.read_until_closed());
}

struct Overrun {
    std::string name;
    // Writes the offending message.
    void (*send)(RawWebSocketClient& client);
    std::string printed;
    // A message over the size bound is given all the time it may need: a short time bound would
    // race with it whenever the server's thread is held up between the message's parts.
    std::chrono::milliseconds time_limit;
};

void PrintTo(const Overrun& overrun, std::ostream* out) { *out << overrun.name; }

class ServerMessageBoundTest : public ServerHostileClientTest,
                               public ::testing::WithParamInterface<Overrun> {};

TEST_P(ServerMessageBoundTest, ClosesOnlyTheConnectionThatOverran) {
    server->message_size_limit = 4096;
    server->message_time_limit = GetParam().time_limit;
    echo_commands();
    start();
    auto bystander = connect_client();
    RawWebSocketClient offender(port);
    ConsoleCapture console;

    GetParam().send(offender);
    EXPECT_TRUE(offender.read_until_closed());
    EXPECT_TRUE(console.wait_for(GetParam().printed));

    bystander->send(ipn_frame(ECHOED, "still here"));
    EXPECT_TRUE(bystander->wait_for(
        [](const std::string& frame) { return frame == ipn_frame(ECHOED, "still here"); }));
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ServerMessageBoundTest,
    ::testing::Values(
        Overrun{"OneLargeFrame",
                [](RawWebSocketClient& client) {
                    client.write_frame(0x81, 5000, ipn_frame(ECHOED, std::string(4994, 'a')));
                },
                "sent a message of more than 4096 bytes", std::chrono::minutes(1)},
        Overrun{"FragmentsAddingUp",
                [](RawWebSocketClient& client) {
                    const std::string part(3000, 'a');
                    client.write_frame(0x01, part.size(), "@4000" + FS + part.substr(6));
                    client.write_frame(0x80, part.size(), part);
                },
                "sent a message of more than 4096 bytes", std::chrono::minutes(1)},
        Overrun{"FrameLeftUnfinished",
                [](RawWebSocketClient& client) {
                    client.write_frame(0x81, 1000, ipn_frame(ECHOED, "half"));
                },
                "did not complete a message within 300 ms", std::chrono::milliseconds(300)},
        Overrun{"FragmentedMessageLeftUnfinished",
                [](RawWebSocketClient& client) {
                    client.write_frame(0x01, 10, ipn_frame(ECHOED, "first"));
                },
                "did not complete a message within 300 ms", std::chrono::milliseconds(300)}),
    [](const ::testing::TestParamInfo<Overrun>& info) { return info.param.name; });

TEST_F(ServerHostileClientTest, WaitsOutARunOfNoDescriptorsAndAcceptsAgain) {
    start();
    ConsoleCapture console;
    test::PlainTcpClient client;
    {
        DescriptorDrought drought;
        // The kernel completes the connection; the server cannot take it.
        client.connect(port);
        ASSERT_TRUE(console.wait_for("The IPN endpoint cannot accept connections"));
    }
    client.write("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(console.wait_for("Plain HTTP request"));
    EXPECT_EQ(console.occurrences("The IPN endpoint cannot accept connections"), 1u);
    auto later = connect_client();
}

}  // namespace
}  // namespace tavro::ipn
