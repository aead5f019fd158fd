/*
 * Checks the bus from its text frames up to threaded delivery. The frame and handshake tests build
 * events directly and compare parsed fields and dumped text, with no pipe involved. The delivery
 * tests use the one process-wide evloop: register a pipe, subscribe handlers to it, then notify,
 * and wait on a Recorder because handlers run on the pipe's worker thread. Pipes stay registered
 * after a test ends, so each delivery test needs its own source string, and a pipe must be
 * subscribed before the first notify whose event it should see.
 */
#include "ipn/message_bus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.hpp"
#include "ipn/bus_events.hpp"

namespace {

using tavro::messaging::ALL_TOPICS;
using tavro::messaging::evloop;
using tavro::messaging::raw_event;

// Goes through the constructor that takes separate fields, so no frame text is parsed and the
// topic may be negative or ALL_TOPICS.
std::shared_ptr<raw_event> bus_event(int topic, const std::string& source,
                                     const std::string& payload = {}) {
    return std::make_shared<raw_event>(topic, source, payload);
}

// Collects what a pipe's handlers receive. The bus is process-wide and its pipes live on, so a
// recorder keeps only the events whose source names its test, and the handlers share its
// ownership.
class Recorder {
public:
    explicit Recorder(std::string source) : source(std::move(source)) {}

    void record(const std::shared_ptr<raw_event>& event, const std::string& label) {
        // Runs before the lock is taken, which is fine because source is const. Without it, an
        // ALL_TOPICS pipe left by an earlier test would add the events of later tests to its old
        // recorder.
        if (event->source != source) return;
        std::lock_guard lock(mutex);
        // Both vectors grow under one lock, so labels[i] names the handler that received
        // received[i].
        received.push_back(event);
        labels.push_back(label);
        arrived.notify_all();
    }

    // Waits until `count` events have arrived; the limit only keeps a broken bus from hanging the
    // test run.
    std::vector<std::shared_ptr<raw_event>> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so events that came in before the call count
        // too. After a timeout the result is shorter than count, and it may be longer if more
        // events came in, so callers check the size or use at() before trusting an index.
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() >= count; });
        return received;
    }

    std::vector<std::string> wait_for_labels(std::size_t count) {
        wait_for(count);
        // Locks again only after wait_for has released the mutex. Holding it across that call
        // would deadlock, since std::mutex is not recursive.
        std::lock_guard lock(mutex);
        return labels;
    }

private:
    const std::string source;
    // Guards received and labels, which the worker thread fills while the test thread reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<raw_event>> received;
    std::vector<std::string> labels;
};

tavro::messaging::event_handler recorder_handler(const std::shared_ptr<Recorder>& recorder,
                                                 const std::string& label = {}) {
    // Captures the shared pointer by value, so a pipe that calls the handler after the test body
    // has returned still finds a live recorder.
    return [recorder, label](const std::shared_ptr<raw_event>& event) {
        recorder->record(event, label);
    };
}

std::vector<int> topics_of(const std::vector<std::shared_ptr<raw_event>>& events) {
    std::vector<int> topics;
    for (const auto& event : events) topics.push_back(event->topic);
    return topics;
}

// One frame and the fields it must split into. extra is whatever follows the third separator,
// including further separators.
struct BusFrameCase {
    std::string frame;
    int topic;
    std::string source;
    std::string payload;
    std::string extra;
};

TEST(BusFrame, ParsesFourFieldsAndDumpsTheSameText) {
    // The literals are split after \x1C or \x1F wherever the next character is a hex digit,
    // because a hex escape swallows such digits: "\x1Ca" would be read as the single escape \x1CA.
    const BusFrameCase cases[] = {
        {"#7\x1Cinst\x1C\x1C"
         "a\x1C"
         "b",
         7, "inst", "",
         "a\x1C"
         "b"},
        {"#-5\x1Cs\x1Cp\x1C", -5, "s", "p", ""},
        {"#1\x1Cinst\x1Cid\x1Fv\x1F"
         "dev\x1Fos\x1F"
         "c\x1C",
         1, "inst",
         "id\x1Fv\x1F"
         "dev\x1Fos\x1F"
         "c",
         ""},
        {"#2147483647\x1C\x1C\x1C", 2147483647, "", "", ""},
        {"#65535\x1C"
         "a\x1C"
         "b\x1C"
         "c\x1C"
         "d\x1C",
         65535, "a", "b",
         "c\x1C"
         "d\x1C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The second argument is the connection the frame came from. It ends up in origin and is
        // not part of the dumped text, which must equal the input frame.
        const raw_event event(c.frame, "conn-1");
        EXPECT_EQ(event.topic, c.topic);
        EXPECT_EQ(event.source, c.source);
        EXPECT_EQ(event.payload, c.payload);
        EXPECT_EQ(event.extra, c.extra);
        EXPECT_EQ(event.origin, "conn-1");
        EXPECT_EQ(event.dump(), c.frame);
    }
}

// The topic is kept as an int, so its original spelling is lost: "#+07" parses to 7 and dumps as
// "#7". The event built from fields has an empty extra, yet its dump still ends with the third
// separator, which the parser insists on.
TEST(BusFrame, NormalisesTheTopicTextWhenDumping) {
    EXPECT_EQ(raw_event("#+07\x1Cs\x1Cp\x1C"
                        "x",
                        "")
                  .dump(),
              "#7\x1Cs\x1Cp\x1C"
              "x");
    EXPECT_EQ(raw_event(-5, "s", "p").dump(), "#-5\x1Cs\x1Cp\x1C");
}

// The cases also fix the order of the checks. A wrong prefix is reported first, and "#x\x1Cs"
// fails in stoi although it lacks separators too, so the topic is converted before the later
// fields are looked for. 2147483648 is one more than a 32-bit int holds. The text "stoi" is what
// libstdc++ puts in these exceptions.
TEST(BusFrame, RejectsMalformedFramesWithTheirTexts) {
    enum class Failure { tavro_exception, invalid_argument, out_of_range };
    const struct {
        std::string frame;
        Failure failure;
        std::string message;
    } cases[] = {
        {"", Failure::tavro_exception, "Invalid message prefix\r"},
        {"@1\x1Cx", Failure::tavro_exception, "Invalid message prefix\r@1\x1Cx"},
        {"#7", Failure::tavro_exception, "Invalid message format\r#7"},
        {"#7\x1Cs", Failure::tavro_exception, "Invalid message format\r#7\x1Cs"},
        {"#7\x1Cs\x1Ct", Failure::tavro_exception, "Invalid message format\r#7\x1Cs\x1Ct"},
        {"#\x1Cs\x1Cp\x1C", Failure::invalid_argument, "stoi"},
        {"#x\x1Cs", Failure::invalid_argument, "stoi"},
        {"#2147483648\x1Cs\x1Cp\x1C", Failure::out_of_range, "stoi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        try {
            raw_event event(c.frame, "");
            // Reached only when the constructor accepts the frame; without it such a case would
            // pass unnoticed.
            ADD_FAILURE() << "nothing thrown";
        } catch (const tavro::exception& e) {
            // The handlers compare the kind as well as the text, so the right message in the wrong
            // exception type still fails.
            EXPECT_EQ(c.failure, Failure::tavro_exception);
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.stacktrace,
                      std::vector<std::string>{"tavro::messaging::raw_event::constructor"});
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.failure, Failure::invalid_argument);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.failure, Failure::out_of_range);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

// The payload is split at \x1F and its first five items fill instance_id, version, device, os and
// comment in that order, while sender comes from the frame's source field.
TEST(BusHandshake, ReadsItemsAndTheUnitIdOnlyFromSixItems) {
    using tavro::messaging::ev_ipn_handshake;
    const ev_ipn_handshake five(
        std::make_shared<raw_event>("#1\x1Cinst\x1Cid\x1Fv\x1F"
                                    "dev\x1Fos\x1F"
                                    "c\x1C",
                                    "conn"));
    EXPECT_EQ(five.sender, "inst");
    EXPECT_EQ(five.items, (std::vector<std::string>{"id", "v", "dev", "os", "c"}));
    EXPECT_EQ(five.instance_id, "id");
    EXPECT_EQ(five.version, "v");
    EXPECT_EQ(five.device, "dev");
    EXPECT_EQ(five.os, "os");
    EXPECT_EQ(five.comment, "c");
    // With five items there is no unit to read, so the id stays 0.
    EXPECT_EQ(five.unit_id, 0);

    const auto with_unit = [](const std::string& items) {
        return ev_ipn_handshake(bus_event(1, "s", items));
    };
    EXPECT_EQ(with_unit("id\x1Fv\x1F"
                        "d\x1Fo\x1F"
                        "c\x1F"
                        "12")
                  .unit_id,
              12);
    // Seven items: the sixth is still "12", but the id is read only when there are exactly six, so
    // it stays 0.
    EXPECT_EQ(with_unit("id\x1Fv\x1F"
                        "d\x1Fo\x1F"
                        "c\x1F"
                        "12\x1F"
                        "x")
                  .unit_id,
              0);
    // Two items are accepted, and the fields without an item stay empty.
    EXPECT_EQ(with_unit("id\x1Fv").comment, "");
    // A sixth item that is not a number makes the constructor throw instead of falling back to 0.
    EXPECT_THROW(with_unit("id\x1Fv\x1F"
                           "d\x1Fo\x1F"
                           "c\x1Fx"),
                 std::invalid_argument);
}

// The instance name goes out twice, as the frame's source and as the first item, although source()
// on the greeting itself is empty.
TEST(BusHandshake, OwnGreetingHasSixItemsAndTheInstanceAsSource) {
    const tavro::messaging::ev_ipn_handshake greeting("inst", "25.12.01.1200", "dev", "os", "", 0);
    EXPECT_EQ(greeting.topic(), 1);
    EXPECT_EQ(greeting.source(), "");
    // The empty comment is written as a single space, so the text between the fourth and fifth
    // \x1F is " " and not nothing.
    EXPECT_EQ(greeting.make_raw_event()->dump(),
              "#1\x1Cinst\x1Cinst\x1F"
              "25.12.01.1200\x1F"
              "dev\x1Fos\x1F \x1F"
              "0\x1C");
    EXPECT_EQ(tavro::messaging::ev_ipn_ready("inst").make_raw_event()->dump(),
              "#2\x1Cinst\x1C\x1C");
}

TEST(MessageBus, AllTopicsPipeReceivesEveryTopicWithTheFourthTextUnchanged) {
    auto recorder = std::make_shared<Recorder>("all-topics");
    evloop::instance().register_pipe()->subscribe({ALL_TOPICS}, recorder_handler(recorder));

    // Built from frame text because only that form carries a fourth field, here "x\x1Cy" with a
    // separator inside it.
    const auto relayed = std::make_shared<raw_event>(
        "#8\x1C"
        "all-topics\x1Cp\x1Cx\x1Cy",
        "c");
    evloop::instance().notify(bus_event(7, "all-topics"));
    evloop::instance().notify(relayed);
    evloop::instance().notify(bus_event(-5, "all-topics"));
    evloop::instance().notify(bus_event(ALL_TOPICS, "all-topics"));

    const auto received = recorder->wait_for(4);
    EXPECT_EQ(topics_of(received), (std::vector<int>{7, 8, -5, ALL_TOPICS}));
    ASSERT_EQ(received.size(), 4u);
    // Compares pointers: the pipe must hand on the very object that was notified, not a copy.
    EXPECT_EQ(received[1], relayed);
    EXPECT_EQ(received[1]->dump(),
              "#8\x1C"
              "all-topics\x1Cp\x1Cx\x1Cy");
}

TEST(MessageBus, PipeReceivesOnlyTheTopicsItSubscribed) {
    auto recorder = std::make_shared<Recorder>("one-topic");
    evloop::instance().register_pipe()->subscribe({7101, 7103}, recorder_handler(recorder));

    // The worker takes events in queue order, so once the last one is in, anything the pipe
    // accepted from before it is in too.
    for (const int topic : {7102, 7101, 7104, 7103}) {
        evloop::instance().notify(bus_event(topic, "one-topic"));
    }
    EXPECT_EQ(topics_of(recorder->wait_for(2)), (std::vector<int>{7101, 7103}));
}

TEST(MessageBus, EveryPipeGetsTheSameSharedEvent) {
    auto first = std::make_shared<Recorder>("two-pipes");
    auto second = std::make_shared<Recorder>("two-pipes");
    evloop::instance().register_pipe()->subscribe({7201}, recorder_handler(first));
    evloop::instance().register_pipe()->subscribe({ALL_TOPICS}, recorder_handler(second));

    const auto event = bus_event(7201, "two-pipes");
    evloop::instance().notify(event);
    // at() throws if the wait timed out with nothing received, where operator[] would read past
    // the end.
    EXPECT_EQ(first->wait_for(1).at(0), event);
    EXPECT_EQ(second->wait_for(1).at(0), event);
}

TEST(MessageBus, HandlersRunInTopicOrderThenSubscriptionOrderAndTwiceWhenSubscribedTwice) {
    auto recorder = std::make_shared<Recorder>("handler-order");
    const auto pipe = evloop::instance().register_pipe();
    // Subscribed first but expected last: handlers for the exact topic run before those for
    // ALL_TOPICS. Event 7301 gives first, second, all and event 7302 gives second, all, which
    // makes the five labels.
    pipe->subscribe({ALL_TOPICS}, recorder_handler(recorder, "all"));
    pipe->subscribe({7301}, recorder_handler(recorder, "first"));
    pipe->subscribe({7301, 7302}, recorder_handler(recorder, "second"));

    evloop::instance().notify(bus_event(7301, "handler-order"));
    evloop::instance().notify(bus_event(7302, "handler-order"));
    EXPECT_EQ(recorder->wait_for_labels(5),
              (std::vector<std::string>{"first", "second", "all", "second", "all"}));
}

TEST(MessageBus, KeepsEachSendersOrderUnderABurstFromSeveralThreads) {
    constexpr int senders = 4;
    constexpr int per_sender = 500;
    auto recorder = std::make_shared<Recorder>("burst");
    evloop::instance().register_pipe()->subscribe({7401}, recorder_handler(recorder));

    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        // sender is captured by value because the loop changes it while the threads run.
        threads.emplace_back([sender] {
            for (int sequence = 0; sequence < per_sender; ++sequence) {
                evloop::instance().notify(bus_event(
                    7401, "burst", std::to_string(sender) + ":" + std::to_string(sequence)));
            }
        });
    }
    // Joined before any assertion can leave the function, since destroying a joinable std::thread
    // terminates the program.
    for (auto& thread : threads) thread.join();

    const auto received = recorder->wait_for(senders * per_sender);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(senders * per_sender));
    // next[s] is the sequence number due from sender s. Senders may interleave freely, but after
    // "2:0" the next payload starting with "2:" must be "2:1"; a lost, doubled or swapped event
    // breaks the count.
    std::vector<int> next(senders, 0);
    for (const auto& event : received) {
        const auto colon = event->payload.find(':');
        const int sender = std::stoi(event->payload.substr(0, colon));
        EXPECT_EQ(std::stoi(event->payload.substr(colon + 1)), next[sender]) << sender;
        ++next[sender];
    }
}

TEST(MessageBus, HandlerThatThrowsIsReportedAndThePipeGoesOn) {
    auto recorder = std::make_shared<Recorder>("throwing");
    const auto pipe = evloop::instance().register_pipe();
    // Subscribed ahead of the recorder on the same topic, so the recorder sees an event only if
    // the pipe carries on with the next handler after a throw.
    pipe->subscribe({7501}, [](const std::shared_ptr<raw_event>& event) {
        if (event->source != "throwing") return;
        if (event->payload == "tavro") throw tavro::exception("relay failed", "relay()");
        if (event->payload == "standard") throw std::runtime_error("out of buffers");
        // An int has no what(), so this takes the path that reports "Unknown exception".
        if (event->payload == "other") throw 42;
    });
    pipe->subscribe({7501}, recorder_handler(recorder));

    // Capture starts before the first notify because the worker prints from its own thread.
    // "after" throws nothing and comes last, so once it is recorded the worker has finished the
    // three failing events and their reports are in the output.
    testing::internal::CaptureStdout();
    for (const char* payload : {"tavro", "standard", "other", "after"}) {
        evloop::instance().notify(bus_event(7501, "throwing", payload));
    }
    const auto received = recorder->wait_for(4);
    const std::string output = testing::internal::GetCapturedStdout();

    std::vector<std::string> payloads;
    for (const auto& event : received) payloads.push_back(event->payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"tavro", "standard", "other", "after"}));
    EXPECT_NE(output.find("relay failed"), std::string::npos);
    EXPECT_NE(output.find("relay()"), std::string::npos);
    EXPECT_NE(output.find("out of buffers"), std::string::npos);
    EXPECT_NE(output.find("Unknown exception"), std::string::npos);
    EXPECT_NE(output.find("tavro::messaging::event_pipe::worker()"), std::string::npos);
}

}  // namespace
