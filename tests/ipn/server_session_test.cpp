#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.hpp"
#include "foundation/version.hpp"
#include "ipn/console_capture.hpp"
#include "ipn/event.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/message_bus.hpp"
#include "ipn/server_fixture.hpp"

namespace tavro::ipn {
namespace {

using namespace std::chrono_literals;
using test::ConsoleCapture;
using test::FS;
using test::ipn_frame;
using test::IpnTestClient;

const std::string US = "\x1F";

class ServerSessionTest : public test::ServerFixture {
protected:
    // Records every dispatched frame of `topic` as "topic:payload".
    void record_topic(std::uint16_t topic) {
        server->subscribe(topic, [this](Server*, ServerWebSocketSession*,
                                        const std::shared_ptr<RawEvent>& event) {
            handled.record(std::to_string(event->topic) + ":" + event->payload);
        });
    }

    // Filled on the server's threads, so they live until the server has stopped.
    test::Journal handled;
    test::Journal connected;
    test::Journal disconnected;
};

TEST_F(ServerSessionTest, GreetsEveryClientWithSixFramesInOrder) {
    start();
    IpnTestClient client(port);
    ASSERT_TRUE(client.wait_for_count(6));
    const std::string build = version::as_string();
    const std::vector<std::string> expected{
        "@1" + FS + "3" + US + "inst-7" + US + build + US + " " + US + " ",
        "@5" + FS + "0",
        "@6" + FS + "rack-3",
        "@7" + FS + "Debian 12",
        "@8" + FS + "night shift",
        "#1" + FS + "inst-7" + FS + "inst-7" + US + build + US + "rack-3" + US + "Debian 12" + US +
            "night shift" + US + "0" + FS,
    };
    EXPECT_EQ(client.frames(), expected);
}

TEST_F(ServerSessionTest, AnswersAHandshakeWithReadyAndRecordsTheClient) {
    server->hook_on_client_connected([&](Server&, ServerWebSocketSession& session) {
        connected.record(std::to_string(session.application) + "|" + session.instance_id + "|" +
                         session.version + "|" + session.username + "|" +
                         (session.authenticated ? "auth" : "anon"));
    });
    record_topic(1);
    start();
    ConsoleCapture console;
    auto client = connect_client();

    client->send(ipn_frame(1, "2" + US + "core-1" + US + "26.01.02.0304" + US + " " + US + " "));
    ASSERT_TRUE(client->wait_for([](const std::string& frame) { return frame == "@2" + FS; }));
    // The handshake goes on to the subscribers of its topic.
    ASSERT_TRUE(handled.wait_for_count(1));
    client->send(ipn_frame(2));
    ASSERT_TRUE(connected.wait_for_count(1));
    EXPECT_EQ(connected.all().front(), "2|core-1|26.01.02.0304||auth");
    EXPECT_FALSE(console.contains("authentication"));
}

TEST_F(ServerSessionTest, RunsTheConnectedHooksOnEveryReadyButNotItsSubscribers) {
    server->hook_on_client_connected([&](Server&, ServerWebSocketSession& session) {
        connected.record("a" + session.session_id.text);
    });
    server->hook_on_client_connected([&](Server&, ServerWebSocketSession& session) {
        connected.record("b" + session.session_id.text);
    });
    record_topic(2);
    record_topic(40880);
    start();
    auto client = connect_client();

    client->send(ipn_frame(2));
    client->send(ipn_frame(2));
    client->send(ipn_frame(40880, "1"));
    ASSERT_TRUE(handled.wait_for_count(1));
    ASSERT_TRUE(connected.wait_for_count(4));
    const auto hooks = connected.all();
    ASSERT_EQ(hooks.size(), 4u);
    EXPECT_EQ(hooks[0][0], 'a');
    EXPECT_EQ(hooks[1][0], 'b');
    EXPECT_EQ(hooks[0].substr(1), hooks[1].substr(1));
    EXPECT_EQ(hooks[2][0], 'a');
    EXPECT_EQ(handled.all(), (std::vector<std::string>{"40880:1"}));
}

TEST_F(ServerSessionTest, DispatchesCommandsToEverySubscriberOfTheirTopicInOrder) {
    server->subscribe(
        std::vector<std::uint16_t>{18349, 52964},
        [this](Server* self, ServerWebSocketSession* session,
               const std::shared_ptr<RawEvent>& event) {
            EXPECT_EQ(self, server.get());
            EXPECT_NE(session, nullptr);
            handled.record("first " + std::to_string(event->topic) + ":" + event->payload);
        });
    server->subscribe(
        18349, [this](Server*, ServerWebSocketSession*, const std::shared_ptr<RawEvent>& event) {
            handled.record("second " + event->payload);
        });
    start();
    auto client = connect_client();

    // A frame without subscribers, an empty message and a text of another kind are dropped.
    client->send(ipn_frame(777, "nobody"));
    client->send("");
    client->send("plain text");
    client->send(ipn_frame(18349, "[\"order\"]" + FS + "tail"));
    client->send(ipn_frame(52964, "a" + US + "b"));
    ASSERT_TRUE(handled.wait_for_count(3));
    EXPECT_EQ(handled.all(), (std::vector<std::string>{"first 18349:[\"order\"]" + FS + "tail",
                                                       "second [\"order\"]" + FS + "tail",
                                                       "first 52964:a" + US + "b"}));
}

TEST_F(ServerSessionTest, DispatchesCommandsOfAClientThatNeverShookHands) {
    record_topic(47544);
    start();
    auto client = connect_client();
    client->send(ipn_frame(47544, "7"));
    ASSERT_TRUE(handled.wait_for_count(1));
    server->broadcast(std::make_shared<RawEvent>(62098, "7"));
    EXPECT_TRUE(
        client->wait_for([](const std::string& frame) { return frame == "@62098" + FS + "7"; }));
}

TEST_F(ServerSessionTest, BroadcastsOneFrameToEveryClientInTheOrderSent) {
    start();
    std::vector<std::unique_ptr<IpnTestClient>> clients;
    for (int index = 0; index < 3; ++index) clients.push_back(connect_client());

    for (int index = 0; index < 20; ++index) {
        server->broadcast(std::make_shared<RawEvent>(54417, std::to_string(index)));
    }
    server->broadcast("#9" + FS + "src" + FS + "ready-made" + FS);
    for (auto& client : clients) {
        ASSERT_TRUE(client->wait_for_count(6 + 21));
        const auto frames = client->frames();
        for (int index = 0; index < 20; ++index) {
            EXPECT_EQ(frames[6 + index], "@54417" + FS + std::to_string(index));
        }
        EXPECT_EQ(frames.back(), "#9" + FS + "src" + FS + "ready-made" + FS);
    }
}

// A connection that ends during a broadcast may be destroyed by the broadcast itself, which must
// not hold the session lock then: the destructor takes it too, and the server would hang.
TEST_F(ServerSessionTest, KeepsBroadcastingWhileClientsComeAndGo) {
    start();
    std::atomic<bool> broadcasting{true};
    std::thread broadcaster([&] {
        while (broadcasting) server->broadcast(ipn_frame(54417, "tick"));
    });
    for (int index = 0; index < 30; ++index) {
        auto client = connect_client();
        if (index % 2 == 0) {
            client->drop();
        } else {
            client->close();
        }
    }
    broadcasting = false;
    broadcaster.join();

    auto last = connect_client();
    server->broadcast(ipn_frame(54417, "after"));
    EXPECT_TRUE(last->wait_for([](const std::string& f) { return f == ipn_frame(54417, "after"); }));
}

TEST_F(ServerSessionTest, RelaysBusFramesToTheSenderAndItsPeers) {
    start();
    auto sender = connect_client();
    auto peer = connect_client();

    // Topics 5 and 6 are dropped; the next frame shows that the bus kept its order.
    sender->send("#5" + FS + "x" + FS + "dropped" + FS);
    sender->send("#6" + FS + "x" + FS + "dropped" + FS);
    sender->send("#4242" + FS + FS + "payload" + FS + "fourth" + FS + "text");
    sender->send("#-4242" + FS + "core-9" + FS + "p" + FS);
    const std::string filled =
        "#4242" + FS + "inst-7" + FS + "payload" + FS + "fourth" + FS + "text";
    const std::string kept = "#-4242" + FS + "core-9" + FS + "p" + FS;
    for (auto* client : {sender.get(), peer.get()}) {
        ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == filled; }));
        ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == kept; }));
        EXPECT_EQ(client->count([](const std::string& frame) {
            return frame.find("dropped") != std::string::npos;
        }),
                  0u);
    }
}

TEST_F(ServerSessionTest, RelaysWithTheInstanceAsSourceButLeavesTheSharedBusEventAlone) {
    // Another pipe of the bus holds the same event; it lives on after the test.
    struct Seen {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::shared_ptr<messaging::raw_event>> events;
    };
    const auto seen = std::make_shared<Seen>();
    messaging::evloop::instance().register_pipe()->subscribe(
        {4545}, [seen](const std::shared_ptr<messaging::raw_event>& event) {
            std::lock_guard lock(seen->mutex);
            seen->events.push_back(event);
            seen->arrived.notify_all();
        });
    start();
    auto client = connect_client();
    client->send("#4545" + FS + FS + "p" + FS);
    ASSERT_TRUE(client->wait_for(
        [](const std::string& frame) { return frame == "#4545" + FS + "inst-7" + FS + "p" + FS; }));
    std::unique_lock lock(seen->mutex);
    ASSERT_TRUE(seen->arrived.wait_for(lock, 15s, [&] { return !seen->events.empty(); }));
    ASSERT_EQ(seen->events.size(), 1u);
    EXPECT_EQ(seen->events.front()->source, "");
}

TEST_F(ServerSessionTest, AnswersABusHandshakeAndLogsTheReportedVersion) {
    start();
    ConsoleCapture console;
    auto client = connect_client();
    client->send("#1" + FS + "core-9" + FS + "Core42" + US + "26.1" + US + "dev" + US + "os" + US +
                 "c" + FS);
    ASSERT_TRUE(client->wait_for(
        [](const std::string& frame) { return frame == "#2" + FS + "inst-7" + FS + FS; }));
    EXPECT_TRUE(
        console.contains(" reported version \"26.1\" and identified as instance \"Core42\""));
}

TEST_F(ServerSessionTest, KeepsReadingAfterAFrameThatFails) {
    struct Case {
        std::string bad_frame;
        std::string printed;
    };
    const std::vector<Case> cases{
        {"@x" + FS + "1", "stoi"},
        {"@12", "Empty message topic"},
        {ipn_frame(1, "three" + US + "id"), "stoi"},
        {"#1" + FS + "s" + FS + "ab-c" + US + "v" + FS, "Unexpected character in UID <ab-c>"},
        {"#7" + FS + "only two", "Invalid message format"},
        {ipn_frame(1000, "throw tavro"), "handler refused"},
        {ipn_frame(1000, "throw std"), "plain failure"},
    };
    server->subscribe(
        1000, [this](Server*, ServerWebSocketSession*, const std::shared_ptr<RawEvent>& event) {
            if (event->payload == "throw tavro") {
                throw tavro::exception("handler refused", "tavro::adapters::Server::on_test()");
            }
            if (event->payload == "throw std") throw std::invalid_argument("plain failure");
            handled.record(event->payload);
        });
    server->hook_on_client_disconnected(
        [&](Server&, ServerWebSocketSession&, const std::string& reason) {
            disconnected.record(reason);
        });
    start();
    auto client = connect_client();

    std::size_t expected = 0;
    for (const auto& [bad_frame, printed] : cases) {
        SCOPED_TRACE(bad_frame);
        ConsoleCapture console;
        client->send(bad_frame);
        client->send(ipn_frame(1000, "after"));
        ASSERT_TRUE(handled.wait_for_count(++expected));
        EXPECT_TRUE(console.contains("UNHANDLED EXCEPTION"));
        EXPECT_TRUE(console.contains(printed));
    }
    EXPECT_EQ(handled.all(), std::vector<std::string>(cases.size(), "after"));
    EXPECT_TRUE(disconnected.all().empty());
}

TEST_F(ServerSessionTest, PrintsAFailingHandlerWithTheFrameHandlingInItsContext) {
    server->subscribe(1000, [](Server*, ServerWebSocketSession*, const std::shared_ptr<RawEvent>&) {
        throw tavro::exception("bad command", "tavro::adapters::Server::on_set_letter()");
    });
    start();
    ConsoleCapture console;
    auto client = connect_client();
    client->send(ipn_frame(1000, "x"));
    ASSERT_TRUE(console.wait_for("tavro::ipn::ServerWebSocketSession::on_read()"));
    const std::string text = console.text();
    EXPECT_LT(text.find("tavro::adapters::Server::on_set_letter()"),
              text.find("tavro::ipn::ServerWebSocketSession::on_read()"));
}

TEST_F(ServerSessionTest, RunsTheDisconnectedHooksWithTheReasonOfTheEnd) {
    server->hook_on_client_disconnected(
        [&](Server&, ServerWebSocketSession&, const std::string& reason) {
            disconnected.record(reason);
        });
    start();

    auto polite = connect_client();
    polite->close();
    ASSERT_TRUE(disconnected.wait_for_count(1));
    EXPECT_EQ(disconnected.all()[0], "");

    auto rude = connect_client();
    rude->drop();
    ASSERT_TRUE(disconnected.wait_for_count(2));
    EXPECT_EQ(disconnected.all()[1].rfind("Error ", 0), 0u) << disconnected.all()[1];
}

TEST_F(ServerSessionTest, RunsCommandHandlersOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    server->subscribe(1000,
                      [&](Server*, ServerWebSocketSession*, const std::shared_ptr<RawEvent>&) {
                          const int now = ++inside;
                          int seen = most;
                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                          }
                          std::this_thread::sleep_for(1ms);
                          --inside;
                          handled.record("done");
                      });
    start();
    std::vector<std::unique_ptr<IpnTestClient>> clients;
    for (int index = 0; index < 4; ++index) clients.push_back(connect_client());
    for (int round = 0; round < 10; ++round) {
        for (auto& client : clients) client->send(ipn_frame(1000));
    }
    ASSERT_TRUE(handled.wait_for_count(40));
    EXPECT_EQ(most, 1);
}

class CoreServerSessionTest : public ServerSessionTest {
protected:
    CoreServerSessionTest() {
        make_server(application::core);
        server->users = {{"alice", "s3cret"}};
    }

    std::string handshake(int kind, const std::string& user, const std::string& password) {
        return ipn_frame(
            1, std::to_string(kind) + US + "peer" + US + "1.0" + US + user + US + password);
    }

    static bool is_ready(const std::string& frame) { return frame == "@2" + FS; }
};

TEST_F(CoreServerSessionTest, LetsADashboardInWithoutAPassword) {
    start();
    ConsoleCapture console;
    auto client = connect_client();
    client->send(handshake(4, "", ""));
    ASSERT_TRUE(client->wait_for(is_ready));
    EXPECT_TRUE(console.contains(" skipped authentication because he is a dashboard"));
}

TEST_F(CoreServerSessionTest, AuthenticatesAListedUserWithTheRightPassword) {
    record_topic(1000);
    start();
    ConsoleCapture console;
    auto client = connect_client();
    client->send(handshake(3, "alice", "s3cret"));
    ASSERT_TRUE(client->wait_for(is_ready));
    EXPECT_TRUE(console.contains(" authenticated as \"alice\""));
    client->send(ipn_frame(1000, "go"));
    ASSERT_TRUE(handled.wait_for_count(1));
    EXPECT_EQ(handled.all().back(), "1000:go");
}

TEST_F(CoreServerSessionTest, KeepsOutAClientWithAWrongPasswordButRunsItsReadyHooks) {
    server->hook_on_client_connected([&](Server&, ServerWebSocketSession& session) {
        connected.record(session.authenticated ? "auth" : "anon");
    });
    record_topic(1000);
    start();
    ConsoleCapture console;
    auto intruder = connect_client();
    auto insider = connect_client();
    insider->send(handshake(3, "alice", "s3cret"));
    ASSERT_TRUE(insider->wait_for(is_ready));

    intruder->send(handshake(3, "alice", "guess"));
    intruder->send(handshake(3, "mallory", "s3cret"));
    intruder->send(ipn_frame(1000, "intruder"));
    intruder->send(ipn_frame(2));
    ASSERT_TRUE(connected.wait_for_count(1));
    EXPECT_EQ(connected.all(), (std::vector<std::string>{"anon"}));
    EXPECT_TRUE(console.contains(" FAILED authentication as \"alice\""));
    EXPECT_TRUE(console.contains(" FAILED authentication as \"mallory\""));

    server->broadcast(ipn_frame(62098, "secret"));
    ASSERT_TRUE(
        insider->wait_for([](const std::string& f) { return f == ipn_frame(62098, "secret"); }));
    insider->send(ipn_frame(1000, "insider"));
    ASSERT_TRUE(handled.wait_for_count(1));
    for (const auto& entry : handled.all()) EXPECT_EQ(entry.find("intruder"), std::string::npos);
    EXPECT_EQ(intruder->count(is_ready), 0u);
    EXPECT_EQ(
        intruder->count([](const std::string& f) { return f.find("secret") != std::string::npos; }),
        0u);
}

}  // namespace
}  // namespace tavro::ipn
