#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "adapter_harness.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

using ThreadState = Server::WorkingThreadState;
namespace events = ipn::adapters;

std::shared_ptr<Order> queue_order(Server& venue, const std::string& id) {
    auto order = std::make_shared<Order>();
    order->internal_order_id = InternalOrderID(id);
    order->processing_state = OrderProcessingState::queued;
    std::lock_guard lock(venue.orders_mutex);
    venue.orders.push_back(order);
    return order;
}

OrderProcessingState state_of(Server& venue, const std::shared_ptr<Order>& order) {
    std::lock_guard lock(venue.orders_mutex);
    return order->processing_state;
}

TEST(WorkerCycle, ASuccessfulStartupStepIsFollowedByTheRunningStepAndTheOrders) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = ThreadState::startup;
    auto order = queue_order(venue, "A1");
    harness.cycle();
    EXPECT_EQ(venue.log.calls(), (std::vector<std::string>{"worker_thread_startup_proc",
                                                           "worker_thread_running_proc"}));
    EXPECT_EQ(state_of(venue, order), OrderProcessingState::finished);
}

TEST(WorkerCycle, AFailedStartupDelaysTenSecondsWhileOrdersAreStillServed) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    int attempts = 0;
    venue.startup_step = [&attempts](TestVenue& self) {
        if (++attempts == 1) {
            self.delay_adapter_automaton(Server::SOURCE_RECONNECT_TIMEOUT, ThreadState::startup);
        } else {
            self.state = ThreadState::running;
        }
    };
    venue.state = ThreadState::startup;
    harness.cycle();
    EXPECT_EQ(venue.state, ThreadState::delay);

    auto order = queue_order(venue, "A1");
    harness.clock.advance(std::chrono::milliseconds(9999));
    harness.cycle();
    EXPECT_EQ(venue.log.count("worker_thread_"), 1u);
    EXPECT_EQ(state_of(venue, order), OrderProcessingState::finished);
    {
        std::lock_guard lock(venue.orders_mutex);
        EXPECT_EQ(order->note, "Adapter is inoperative");
    }

    harness.clock.advance(std::chrono::milliseconds(1));
    harness.cycle();
    EXPECT_EQ(venue.log.calls(),
              (std::vector<std::string>{"worker_thread_startup_proc", "worker_thread_startup_proc",
                                        "worker_thread_running_proc"}));
    EXPECT_EQ(venue.state, ThreadState::running);
}

TEST(WorkerCycle, ADelayEndingInStoppedEndsTheLoopAtTheNextCycle) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.delay_adapter_automaton(std::chrono::seconds(1), ThreadState::stopped);
    EXPECT_TRUE(venue.worker_cycle());
    harness.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(venue.worker_cycle());
    EXPECT_EQ(venue.state, ThreadState::stopped);
    EXPECT_FALSE(venue.worker_cycle());
    EXPECT_TRUE(venue.log.calls().empty());
}

struct CycleError {
    std::string name;
    std::function<void()> raise;
    std::vector<std::string> contexts;
};

void PrintTo(const CycleError& value, std::ostream* os) { *os << value.name; }

class WorkerCycleError : public ::testing::TestWithParam<CycleError> {};

TEST_P(WorkerCycleError, IsPrintedAndJournalledAndCostsOnlyTheRestOfTheCycle) {
    AdapterHarness harness;
    harness.serve();
    auto client = harness.ready_client();
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_ExchangeOperative::topic));
    auto& venue = *harness.venue;
    bool raised = false;
    venue.running_step = [&](TestVenue&) {
        if (!raised) {
            raised = true;
            GetParam().raise();
        }
    };
    auto order = queue_order(venue, "A1");
    ConsoleCapture console;
    harness.cycle();

    EXPECT_EQ(state_of(venue, order), OrderProcessingState::queued);
    auto record = client->wait_for_topic(events::Broadcast_JournalRecord::topic);
    ASSERT_TRUE(record);
    EXPECT_EQ(payload_of(*record), items({"Error in worker thread: x", "2"}));
    std::string expected_trace = "STACKTRACE:";
    for (const auto& context : GetParam().contexts) expected_trace += "\n  " + context;
    EXPECT_TRUE(console.contains(" UNHANDLED EXCEPTION  on ")) << console.text();
    EXPECT_TRUE(console.contains(expected_trace)) << console.text();

    harness.cycle();
    EXPECT_EQ(state_of(venue, order), OrderProcessingState::finished);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorkerCycleError,
    ::testing::Values(CycleError{"TavroException",
                                 [] { throw tavro::exception("x", "a"); },
                                 {"a", "tavro::adapters::Server::run():worker_thread()"}},
                      CycleError{"StandardError",
                                 [] { throw std::runtime_error("x"); },
                                 {"tavro::adapters::Server::run():worker_thread()"}}),
    [](const auto& info) { return info.param.name; });

TEST(WorkerThread, StopClearsOperativeBeforeEveryShutdownStepUntilTheVenueStops) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.running_step = [](TestVenue& self) { self.operative.set(true); };
    int shutdown_steps = 0;
    venue.shutdown_step = [&shutdown_steps](TestVenue& self) {
        if (++shutdown_steps == 3) self.state = ThreadState::stopped;
        // A venue that reconnects while shutting down must not make the adapter operative.
        self.operative.set(true);
    };
    ConsoleCapture console;
    venue.run();
    ASSERT_TRUE(venue.log.wait_for_count("worker_thread_running_proc", 2));
    venue.stop();

    EXPECT_EQ(shutdown_steps, 3);
    EXPECT_EQ(venue.log.count("worker_thread_shutdown_proc operative=0"), 3u);
    EXPECT_EQ(venue.state, ThreadState::stopped);
    EXPECT_TRUE(console.contains("Adapter is INOPERATIVE"));
}

TEST(WorkerThread, StopDuringADelayRunsTheShutdownStepWithoutWaitingForItsEnd) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.startup_step = [](TestVenue& self) {
        self.delay_adapter_automaton(Server::SOURCE_RECONNECT_TIMEOUT, ThreadState::startup);
    };
    venue.run();
    ASSERT_TRUE(venue.log.wait_for_count("worker_thread_startup_proc", 1));
    venue.stop();
    EXPECT_EQ(venue.log.calls(),
              (std::vector<std::string>{"worker_thread_startup_proc",
                                        "worker_thread_shutdown_proc operative=0"}));
}

TEST(WorkerThread, AVenueStepWritingItsStateCannotUndoAStop) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    // A running step that keeps declaring itself running, as a reconnecting venue might.
    venue.running_step = [](TestVenue& self) { self.state = ThreadState::running; };
    venue.run();
    ASSERT_TRUE(venue.log.wait_for_count("worker_thread_running_proc", 3));
    venue.stop();
    EXPECT_EQ(venue.state, ThreadState::stopped);
    EXPECT_EQ(venue.log.count("worker_thread_shutdown_proc"), 1u);
}

// The pause is an hour long here: only order work can end it. A placement reaches the venue, and
// the venue's acceptance the robot, without a cycle's wait.
TEST(WorkerThread, OrderWorkEndsThePauseAtOnce) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.cycle_pause = std::chrono::hours(1);
    venue.running_step = [](TestVenue& self) { self.operative.set(true); };
    // A venue whose connections take a few cycles to close.
    int shutdown_steps = 0;
    venue.shutdown_step = [&shutdown_steps](TestVenue& self) {
        if (++shutdown_steps == 3) self.state = ThreadState::stopped;
    };
    venue.instrument.store(
        std::make_shared<Instrument>("BTC:linear", "BTC", 0.1, 1.0, ContractType::linear, "USDT"));
    venue.run();
    ASSERT_TRUE(venue.log.wait_for_count("worker_thread_running_proc", 1));
    auto client = harness.ready_client();
    ASSERT_TRUE(client->wait_for_topic(events::Broadcast_ExchangeOperative::topic));

    Order placed;
    placed.internal_order_id = InternalOrderID("A1");
    placed.type = OrderType::limit;
    placed.side = OrderSide::buy;
    placed.quantity = Server::ContractQuantity(1);
    placed.price = Server::AssetAmount(100);
    client->send(test::ipn_frame(events::PlaceOrder::topic, placed.dump()));
    ASSERT_TRUE(venue.log.wait_for_count("place_order_proc", 1));

    // The venue's answer, recorded on a connection thread as venue code records it.
    {
        std::lock_guard lock(venue.orders_mutex);
        auto order = venue.get_order(InternalOrderID("A1"), false);
        ASSERT_TRUE(order);
        order->external_order_id = ExternalOrderID("X1");
        order->processing_state = OrderProcessingState::accepted;
        order->changed = true;
    }
    venue.wake_worker();
    const auto accepted = client->wait_for_topic(events::Broadcast_OrderAccepted::topic);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(payload_of(*accepted), items({"A1", "X1"}));
    venue.stop();
    EXPECT_EQ(venue.state, ThreadState::stopped) << "a shutdown is not paused for an hour";
}

TEST(WorkerCycle, AnOrderAddedDuringTheWalkWaitsForTheNextCycle) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = ThreadState::running;
    venue.operative.set(true);
    venue.instrument.store(
        std::make_shared<Instrument>("BTC:linear", "BTC", 0.1, 1.0, ContractType::linear, "USDT"));
    std::shared_ptr<Order> added;
    venue.place = [&](std::string&) {
        if (!added) added = queue_order(venue, "B2");
        return true;
    };
    queue_order(venue, "A1");
    harness.cycle();
    ASSERT_TRUE(added);
    EXPECT_EQ(state_of(venue, added), OrderProcessingState::queued);
    harness.cycle();
    EXPECT_EQ(state_of(venue, added), OrderProcessingState::sent);
}

TEST(WorkerCycle, AFinishedOrderIsPurgedOnlyWhenOlderThan6000Seconds) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = ThreadState::running;
    // A and C finished a second before B and D.
    for (const char* id : {"A", "B", "C", "D"}) {
        auto order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID(id);
        order->processing_state = OrderProcessingState::finished;
        order->changed = false;
        order->update_time = harness.clock.now();
        if (id[0] == 'A' || id[0] == 'C') order->update_time -= std::chrono::seconds(1);
        venue.add_order(order);
    }

    harness.clock.advance(std::chrono::seconds(6000));
    harness.cycle();
    std::vector<std::string> left;
    for (const auto& order : venue.orders) left.push_back(order->internal_order_id.value);
    EXPECT_EQ(left, (std::vector<std::string>{"B", "D"}));

    harness.clock.advance(std::chrono::nanoseconds(1));
    harness.cycle();
    EXPECT_TRUE(venue.orders.empty());
}

}  // namespace
}  // namespace tavro::adapters::testing
