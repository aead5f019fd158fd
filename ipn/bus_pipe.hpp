#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "ipn/bus_events.hpp"

namespace tavro::messaging {

// What a subscriber installs on a pipe; it runs on the pipe's worker thread. The event is shared
// with every other pipe and handler that receives it.
using event_handler = std::function<void(const std::shared_ptr<raw_event>&)>;

class evloop;

// One subscriber endpoint of the bus: a queue served by its own worker thread, which calls the
// handlers subscribed to each event's topic (or to ALL_TOPICS) in ascending topic order and, under
// one topic, in subscription order. Events are handled one at a time, in queue order. A handler
// that throws is reported on the console; the worker goes on with the next handler.
class event_pipe {
public:
    // Adds `handler` under every topic of `types`; subscribing it twice makes it run twice.
    void subscribe(const std::set<mt>& types, const event_handler& handler);

    event_pipe(const event_pipe&) = delete;
    event_pipe& operator=(const event_pipe&) = delete;

private:
    friend class evloop;

    using handler_map = std::map<mt, std::vector<event_handler>>;

    // Shared with the worker thread, which runs for the life of the process.
    struct state {
        std::mutex mutex;
        std::condition_variable wake;
        std::set<mt> types;
        std::deque<std::shared_ptr<raw_event>> queue;
        // Replaced, never changed in place, so the worker can walk it without the mutex.
        std::shared_ptr<const handler_map> handlers = std::make_shared<handler_map>();
    };

    // Starts the worker and detaches it.
    event_pipe();

    // Queues the event when its topic or ALL_TOPICS was subscribed.
    void offer(const std::shared_ptr<raw_event>& event);

    static void work(const std::shared_ptr<state>& shared);
    static void dispatch(const handler_map& handlers, const std::shared_ptr<raw_event>& event);

    std::shared_ptr<state> shared;
};

}  // namespace tavro::messaging
