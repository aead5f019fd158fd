/*
 * Runs subscriber callbacks on a detached background thread fed through a mutex-guarded queue.
 * Callers of offer append matching events and wake the thread; work takes one event together with
 * the current handler map and hands both to dispatch outside the lock. Since subscribe swaps in a
 * new map, a dispatch already running keeps the one it started with.
 */
#include "ipn/bus_pipe.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::messaging {

namespace {

constexpr char WORKER[] = "tavro::messaging::event_pipe::worker()";

// The worker is the outermost catcher of whatever a handler or the queue throws.
void report_current_exception() {
    // Must run inside a catch block: the bare throw re-raises the exception being handled, and
    // without one it terminates the process.
    try {
        throw;
    } catch (const tavro::exception& caught) {
        tavro::exception report(caught);
        report.stacktrace.emplace_back(WORKER);
        console::exception(report, "");
    } catch (const std::exception& caught) {
        console::exception(caught, WORKER);
    } catch (...) {
        console::exception(tavro::exception("Unknown exception", WORKER), "");
    }
}

}  // namespace

event_pipe::event_pipe() : shared(std::make_shared<state>()) {
    // The thread holds its own reference to the state, so the queue and mutex outlive the pipe
    // object.
    std::thread([shared = shared] { work(shared); }).detach();
}

void event_pipe::subscribe(const std::set<mt>& types, const event_handler& handler) {
    std::lock_guard lock(shared->mutex);
    auto handlers = std::make_shared<handler_map>(*shared->handlers);
    for (const mt topic : types) {
        (*handlers)[topic].push_back(handler);
        shared->types.insert(topic);
    }
    shared->handlers = std::move(handlers);
}

void event_pipe::offer(const std::shared_ptr<raw_event>& event) {
    {
        std::lock_guard lock(shared->mutex);
        // An event offered before its topic is subscribed is dropped, not kept for later.
        if (!shared->types.contains(event->topic) && !shared->types.contains(ALL_TOPICS)) return;
        shared->queue.push_back(event);
    }
    shared->wake.notify_one();
}

void event_pipe::work(const std::shared_ptr<state>& shared) {
    for (;;) {
        try {
            std::shared_ptr<raw_event> event;
            std::shared_ptr<const handler_map> handlers;
            {
                std::unique_lock lock(shared->mutex);
                // The predicate covers spurious wakes and events queued before the wait began.
                shared->wake.wait(lock, [&] { return !shared->queue.empty(); });
                event = std::move(shared->queue.front());
                shared->queue.pop_front();
                handlers = shared->handlers;
            }
            dispatch(*handlers, event);
        } catch (...) {
            // An exception leaving the thread function would terminate the process.
            report_current_exception();
        }
    }
}

void event_pipe::dispatch(const handler_map& handlers, const std::shared_ptr<raw_event>& event) {
    for (const auto& [topic, subscribed] : handlers) {
        if (topic != event->topic && topic != ALL_TOPICS) continue;
        for (const auto& handler : subscribed) {
            try {
                handler(event);
            } catch (...) {
                report_current_exception();
            }
        }
    }
}

}  // namespace tavro::messaging
