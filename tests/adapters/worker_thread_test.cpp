#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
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

// A filled order the registry holds until its purge, ended `ago` before the clock's time.
std::shared_ptr<Order> hold_ended_order(AdapterHarness& harness, const std::string& id,
                                        std::chrono::seconds ago) {
    auto order = std::make_shared<Order>();
    order->internal_order_id = InternalOrderID(id);
    order->status = OrderStatus::filled;
    order->processing_state = OrderProcessingState::finished;
    order->changed = false;
    order->update_time = harness.clock.now() - ago;
    std::lock_guard lock(harness.venue->orders_mutex);
    harness.venue->orders.push_back(order);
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

// A venue's answer or push changes an order it looks up, as venue code does, on a connection
// thread; the next cycle steps what it changed, however many ended orders stand around it.
TEST(WorkerCycle, StepsTheLiveOrdersAndTheChangedOnesAmongManyEndedOrders) {
    ServedAdapter served;
    auto& venue = served.venue;
    venue.operative.set(true);
    venue.instrument.store(
        std::make_shared<Instrument>("BTC:linear", "BTC", 0.1, 1.0, ContractType::linear, "USDT"));
    for (int i = 0; i < 1000; ++i) {
        hold_ended_order(served.harness, "F" + std::to_string(i), std::chrono::seconds(60));
        if (i == 499) queue_order(venue, "A1");
    }
    queue_order(venue, "B1");
    served.harness.cycle();
    EXPECT_EQ(venue.log.calls("place_order_proc").size(), 2u);

    {
        std::lock_guard lock(venue.orders_mutex);
        auto accepted = venue.get_order(InternalOrderID("A1"), false);
        accepted->external_order_id = ExternalOrderID("X1");
        accepted->processing_state = OrderProcessingState::accepted;
        accepted->changed = true;
        // A figure of an ended order that comes late is reported all the same.
        auto late = venue.get_order(InternalOrderID("F10"), false);
        late->fee = Server::AssetAmount(0.5);
        late->changed = true;
        // A cancellation of an order ended already is reported as it was before.
        venue.get_order(InternalOrderID("F900"), false)
            ->mark_cancelled(Server::ContractQuantity(0), Server::AssetAmount(), MarketRole{0},
                             Server::AssetAmount(), Server::AssetAmount(),
                             OrderCancellationReason::user_request, "late");
    }
    std::vector<std::string> reported;
    for (const auto& frame : served.during([&] { served.harness.cycle(); })) {
        const std::string payload = payload_of(frame);
        const std::string first_item = payload.substr(0, payload.find('\x1F'));
        switch (topic_of(frame)) {
            case events::Broadcast_OrderInfo::topic:
                reported.push_back("info " +
                                   nlohmann::json::parse(payload).at(0).get<std::string>());
                break;
            case events::Broadcast_OrderAccepted::topic:
                reported.push_back("accepted " + first_item);
                break;
            case events::Broadcast_OrderCancelled::topic:
                reported.push_back("cancelled " + first_item);
                break;
        }
    }
    EXPECT_EQ(reported, (std::vector<std::string>{"info F10", "accepted A1", "info A1",
                                                  "cancelled F900", "info F900"}));
}

// The purge asks the clock once: a cycle's reads do not grow with the ended orders held.
TEST(WorkerCycle, ReadsTheClockAsOftenWhateverTheEndedOrdersHeld) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = ThreadState::running;
    int reads = 0;
    venue.time_source = [&] {
        ++reads;
        return harness.clock.now();
    };
    auto reads_of_a_cycle = [&] {
        reads = 0;
        harness.cycle();
        return reads;
    };
    hold_ended_order(harness, "F0", std::chrono::seconds(60));
    reads_of_a_cycle();
    const int with_one = reads_of_a_cycle();
    for (int i = 1; i < 1000; ++i) {
        hold_ended_order(harness, "F" + std::to_string(i), std::chrono::seconds(60));
    }
    reads_of_a_cycle();
    EXPECT_EQ(reads_of_a_cycle(), with_one);
}

// Registered in an order that is not the order of their ends, some changed by a venue after they
// ended: each ended order leaves at 6000 s past its last update and not a nanosecond before.
TEST(WorkerCycle, AnEndedOrderLeavesAtItsAgeAndNotBeforeWhereverItStands) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = ThreadState::running;
    const auto start = harness.clock.now();
    for (const auto& [id, ago] : std::vector<std::pair<std::string, int>>{
             {"A", 5}, {"B", 40}, {"C", 0}, {"L", -1}, {"D", 25}, {"E", 40}, {"F", 10}}) {
        if (id == "L") {
            queue_order(venue, id)->processing_state = OrderProcessingState::active;
        } else {
            hold_ended_order(harness, id, std::chrono::seconds(ago));
        }
    }
    harness.cycle();
    harness.clock.advance(std::chrono::seconds(100));
    {
        std::lock_guard lock(venue.orders_mutex);
        // A late figure updates D now; a venue's own time takes F's update back; B, rejected for
        // want of an answer, is taken back by the venue and lives again.
        auto late = venue.get_order(InternalOrderID("D"), false);
        late->update_time = harness.clock.now();
        late->changed = true;
        venue.get_order(InternalOrderID("F"), false)->update_time =
            start - std::chrono::seconds(1000);
        auto taken = venue.get_order(InternalOrderID("B"), false);
        taken->status = OrderStatus::rejected;
        taken->rejection_reason = OrderRejectionReason::unavailable;
        taken->note = Server::NO_ACKNOWLEDGEMENT;
        ASSERT_TRUE(venue.take_back_order(*taken, ExternalOrderID("X2")));
    }
    harness.cycle();

    constexpr int NEVER = std::numeric_limits<int>::max();
    // The seconds after `start` past which each order is gone.
    const std::vector<std::pair<std::string, int>> leaves = {
        {"A", 5995}, {"B", NEVER}, {"C", 6000}, {"L", NEVER},
        {"D", 6100}, {"E", 5960},  {"F", 5000}};
    auto held_at = [&](std::chrono::nanoseconds moment) {
        std::vector<std::string> held;
        for (const auto& [id, seconds] : leaves) {
            if (seconds == NEVER || moment <= std::chrono::seconds(seconds)) held.push_back(id);
        }
        return held;
    };
    auto ids = [&] {
        std::lock_guard lock(venue.orders_mutex);
        std::vector<std::string> found;
        for (const auto& order : venue.orders) found.push_back(order->internal_order_id.value);
        return found;
    };
    for (const int seconds : {5000, 5960, 5995, 6000, 6100}) {
        for (const std::chrono::nanoseconds moment :
             {std::chrono::nanoseconds(std::chrono::seconds(seconds)),
              std::chrono::seconds(seconds) + std::chrono::nanoseconds(1)}) {
            harness.clock.advance(start + moment - harness.clock.now());
            harness.cycle();
            EXPECT_EQ(ids(), held_at(moment)) << moment.count() << " ns after the start";
        }
    }
    std::lock_guard lock(venue.orders_mutex);
    EXPECT_EQ(venue.get_order(InternalOrderID("B"), false)->processing_state,
              OrderProcessingState::active);
}

}  // namespace
}  // namespace tavro::adapters::testing
