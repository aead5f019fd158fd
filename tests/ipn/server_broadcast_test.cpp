#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/ipn_server.hpp"
#include "ipn/server_fixture.hpp"

namespace tavro::ipn {
namespace {

using namespace std::chrono_literals;
using test::ipn_frame;
using test::IpnTestClient;

constexpr std::uint16_t TICK = 54417;
constexpr std::size_t BROADCASTERS = 3;

std::string tick(std::size_t broadcaster, std::size_t sequence) {
    return ipn_frame(TICK, std::to_string(broadcaster) + ":" + std::to_string(sequence));
}

// The sequence numbers of one broadcaster's frames among those a client received, in arrival
// order.
std::vector<std::size_t> sequences_of(const std::vector<std::string>& frames,
                                      std::size_t broadcaster) {
    const std::string prefix = tick(broadcaster, 0).substr(0, tick(broadcaster, 0).size() - 1);
    std::vector<std::size_t> found;
    for (const auto& frame : frames) {
        if (frame.rfind(prefix, 0) == 0) found.push_back(std::stoul(frame.substr(prefix.size())));
    }
    return found;
}

// Each number follows the one before it.
bool is_unbroken(const std::vector<std::size_t>& sequences) {
    for (std::size_t index = 1; index < sequences.size(); ++index) {
        if (sequences[index] != sequences[index - 1] + 1) return false;
    }
    return true;
}

// The greeting's six frames arrive one after the other, whatever other threads broadcast: the
// handshake (topic 1), unit id, device, OS and comment, then the bus handshake.
bool greeting_is_whole(const std::vector<std::string>& frames) {
    const auto first = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return frame.rfind("@1\x1c", 0) == 0;
    });
    if (frames.end() - first < 6) return false;
    const std::array<std::string, 6> starts{"@1\x1c", "@5\x1c", "@6\x1c",
                                            "@7\x1c", "@8\x1c", "#1\x1c"};
    for (std::size_t index = 0; index < starts.size(); ++index) {
        if (first[static_cast<std::ptrdiff_t>(index)].rfind(starts[index], 0) != 0) return false;
    }
    return true;
}

class ServerBroadcastTest : public test::ServerFixture {};

// Several threads broadcast numbered frames while clients join and leave. Every client gets the
// frames of each thread in order and without a gap, from before it finished its greeting on,
// and its greeting in one piece; the clients that stay get all of them.
TEST_F(ServerBroadcastTest, EveryClientGetsEveryFrameInOrderWhileOthersJoinAndLeave) {
    start();
    std::vector<std::unique_ptr<IpnTestClient>> staying;
    for (int index = 0; index < 3; ++index) staying.push_back(connect_client());

    // Numbered frames from several threads until the broadcasters go out of scope.
    struct Broadcasters {
        explicit Broadcasters(Server& server) {
            for (std::size_t number = 0; number < BROADCASTERS; ++number) {
                threads.emplace_back([this, &server, number] {
                    while (running) {
                        server.broadcast(tick(number, published[number]));
                        ++published[number];
                        std::this_thread::sleep_for(2ms);
                    }
                });
            }
        }
        ~Broadcasters() { stop(); }
        void stop() {
            running = false;
            for (auto& thread : threads) {
                if (thread.joinable()) thread.join();
            }
        }

        std::atomic<bool> running{true};
        std::array<std::atomic<std::size_t>, BROADCASTERS> published{};
        std::vector<std::thread> threads;
    };
    Broadcasters broadcasters(*server);
    auto& published = broadcasters.published;

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        auto passing = connect_client();
        // The broadcast after the one under way now is made after the client joined.
        std::array<std::size_t, BROADCASTERS> joined{};
        for (std::size_t number = 0; number < BROADCASTERS; ++number) {
            joined[number] = published[number] + 1;
        }
        for (std::size_t number = 0; number < BROADCASTERS; ++number) {
            ASSERT_TRUE(passing->wait_for([&](const std::string& frame) {
                const auto sequences = sequences_of({frame}, number);
                return !sequences.empty() && sequences.front() >= joined[number];
            }));
        }
        const auto frames = passing->frames();
        EXPECT_TRUE(greeting_is_whole(frames));
        for (std::size_t number = 0; number < BROADCASTERS; ++number) {
            const auto sequences = sequences_of(frames, number);
            EXPECT_TRUE(is_unbroken(sequences));
            EXPECT_LE(sequences.front(), joined[number]);
        }
        if (round % 2 == 0) {
            passing->drop();
        } else {
            passing->close();
        }
    }
    broadcasters.stop();

    std::size_t total = 0;
    for (const auto& count : published) total += count;
    // Every frame made while the passing clients came and went is still on its way: on a slow
    // machine the rounds last long and the frames are many, so the wait grows with them.
    const auto delivery = test::WAIT + std::chrono::milliseconds(total);
    for (auto& client : staying) {
        ASSERT_TRUE(client->wait_for_count(6 + total, delivery));
        const auto frames = client->frames();
        for (std::size_t number = 0; number < BROADCASTERS; ++number) {
            const auto sequences = sequences_of(frames, number);
            ASSERT_EQ(sequences.size(), published[number].load());
            EXPECT_TRUE(is_unbroken(sequences));
            EXPECT_EQ(sequences.front(), 0u);
        }
    }
}

// A connection's own answers wait behind the broadcasts made before them: the broadcast of a
// command's handler reaches the client before the answer to its next handshake.
TEST_F(ServerBroadcastTest, AnswersKeepTheirPlaceBehindEarlierBroadcasts) {
    server->subscribe(
        1000, [](Server* self, ServerWebSocketSession*, const std::shared_ptr<RawEvent>& event) {
            self->broadcast(ipn_frame(62098, event->payload));
        });
    start();
    auto client = connect_client();
    const std::string handshake = ipn_frame(1,
                                            "3\x1Fpeer\x1F"
                                            "1.0\x1F \x1F ");
    for (int round = 0; round < 50; ++round) {
        client->send(ipn_frame(1000, std::to_string(round)));
        client->send(handshake);
    }
    ASSERT_TRUE(client->wait_for_count(6 + 100));
    const auto frames = client->frames();
    std::vector<std::string> expected;
    for (int round = 0; round < 50; ++round) {
        expected.push_back(ipn_frame(62098, std::to_string(round)));
        expected.push_back(ipn_frame(2));
    }
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 6, frames.end()), expected);
}

// A reply held for one client (the adapter's snapshot) reaches that client alone, whole although
// it outgrows the bound of the client's write queue, and before what was broadcast or sent to the
// client while it was made.
TEST_F(ServerBroadcastTest, AHeldReplyReachesItsClientAloneBeforeWhatCameMeanwhile) {
    server->write_queue_limit = 64 * 1024;
    const std::string filler(8 * 1024, 'r');
    std::vector<std::shared_ptr<const std::string>> reply;
    for (int part = 0; part < 32; ++part) {
        reply.push_back(
            std::make_shared<const std::string>(tick(0, static_cast<std::size_t>(part)) + filler));
    }
    const std::string meanwhile = tick(1, 0);
    const std::string answer = tick(1, 1);
    server->hook_on_client_connected([&](Server& self, ServerWebSocketSession& session) {
        self.hold(session);
        self.broadcast(meanwhile);
        session.send(answer);
        self.send_held(session, reply);
    });
    start();
    auto asking = connect_client();
    auto other = connect_client();
    asking->send(ipn_frame(2));

    ASSERT_TRUE(asking->wait_for_count(6 + reply.size() + 2));
    std::vector<std::string> expected;
    for (const auto& part : reply) expected.push_back(*part);
    expected.push_back(meanwhile);
    expected.push_back(answer);
    const auto frames = asking->frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 6, frames.end()), expected);

    server->broadcast(tick(2, 0));
    ASSERT_TRUE(other->wait_for([](const std::string& frame) { return frame == tick(2, 0); }));
    const auto others = other->frames();
    EXPECT_EQ(std::vector<std::string>(others.begin() + 6, others.end()),
              (std::vector<std::string>{meanwhile, tick(2, 0)}));
}

// While the thread of a held connection makes its reply, the other clients get what is
// broadcast, and the asking client gets it after the reply.
TEST_F(ServerBroadcastTest, AReplyInTheMakingHoldsUpNoOtherClient) {
    std::promise<void> holding;
    std::promise<void> made;
    std::shared_future<void> reply_made = made.get_future().share();
    server->hook_on_client_connected([&](Server& self, ServerWebSocketSession& session) {
        self.hold(session);
        holding.set_value();
        reply_made.wait();
        self.send_held(session, {std::make_shared<const std::string>(tick(0, 0))});
    });
    start();
    auto asking = connect_client();
    auto other = connect_client();
    asking->send(ipn_frame(2));
    const bool hooked = holding.get_future().wait_for(test::WAIT) == std::future_status::ready;

    server->broadcast(tick(1, 0));
    const bool heard =
        hooked &&
        other->wait_for([](const std::string& frame) { return frame == tick(1, 0); }).has_value();
    made.set_value();
    ASSERT_TRUE(hooked);
    EXPECT_TRUE(heard);
    ASSERT_TRUE(asking->wait_for_count(6 + 2));
    const auto frames = asking->frames();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 6, frames.end()),
              (std::vector<std::string>{tick(0, 0), tick(1, 0)}));
}

}  // namespace
}  // namespace tavro::ipn
