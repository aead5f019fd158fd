#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const char* const WORKER_CONTEXT = "tavro::adapters::Server::run():worker_thread()";
constexpr std::chrono::milliseconds SHUTDOWN_PAUSE{100};

// Reports the error being handled on the console and returns its text for the journal.
std::string report_on_console() {
    try {
        throw;
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(WORKER_CONTEXT);
        console::exception(e, "");
        return e.what();
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), WORKER_CONTEXT), "");
        return e.what();
    }
}

}  // namespace

void Server::worker_body(std::promise<void>& holding) {
    std::unique_lock automaton_lock(automaton_mutex);
    holding.set_value();
    for (;;) {
        bool go_on = true;
        try {
            go_on = worker_cycle();
        } catch (const std::exception& e) {
            // Reporting the cycle's own error failed; the next cycle runs all the same.
            console::exception(e, WORKER_CONTEXT);
        } catch (...) {
            console::exception(tavro::exception("Unknown error", WORKER_CONTEXT), "");
        }
        if (!go_on) break;
        pause_between_cycles();
    }
}

bool Server::worker_cycle() {
    if (state == WorkingThreadState::stopped) return false;
    try {
        step_adapter_automaton();
        step_orders();
        lose_unanswered_requests();
        step_task_queues();
    } catch (const std::exception&) {
        notify_journal_record("Error in worker thread: " + report_on_console(),
                              JournalRecordType::error);
    }
    return true;
}

void Server::step_adapter_automaton() {
    WorkingThreadState current = state;
    if (current == WorkingThreadState::delay) {
        if (now() < delay_until) return;
        state = state_after_delay;
        // Read back: a shutdown requested meanwhile wins over the stored state.
        current = state;
    }
    if (current == WorkingThreadState::startup) {
        worker_thread_startup_proc();
        current = state;
        if (current != WorkingThreadState::running && current != WorkingThreadState::shutdown) {
            return;
        }
    }
    if (current == WorkingThreadState::running) {
        worker_thread_running_proc();
        current = state;
        if (current != WorkingThreadState::shutdown) return;
    }
    if (current == WorkingThreadState::shutdown) {
        operative.set(false);
        worker_thread_shutdown_proc();
    }
}

void Server::step_orders() {
    std::lock_guard lock(orders_mutex);
    orders.step_each([this](const std::shared_ptr<Order>& order) {
        // A failing order is reported and waits for the next cycle; the orders behind it go on
        // now.
        try {
            step_order(order);
        } catch (const std::exception&) {
            notify_journal_record("Error in worker thread: " + report_on_console(),
                                  JournalRecordType::error);
        }
    });
    purge_finished_orders();
    if (!waiting_cancellations.empty() || !waiting_pushes.empty()) release_waiting_requests();
}

// The pause ends early when order work came during the cycle or comes during the pause; a wake
// that finds the worker inside a cycle has the next cycle follow at once. A stopped automaton has
// nothing left to wait for: the loop ends without the pause.
void Server::pause_between_cycles() {
    // A shutdown takes as many cycles as the venue's connections need to close: never longer
    // apart than the usual pause, however long a test made it.
    const std::chrono::nanoseconds pause =
        state == WorkingThreadState::shutdown
            ? std::min<std::chrono::nanoseconds>(cycle_pause, SHUTDOWN_PAUSE)
            : cycle_pause;
    std::unique_lock lock(worker_wake_mutex);
    worker_wake.wait_for(lock, pause,
                         [this] { return worker_woken || state == WorkingThreadState::stopped; });
    worker_woken = false;
}

void Server::wake_worker() {
    {
        std::lock_guard lock(worker_wake_mutex);
        worker_woken = true;
    }
    worker_wake.notify_one();
}

}  // namespace tavro::adapters
