#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "ipn/bus_events.hpp"
#include "ipn/bus_pipe.hpp"

// The process-wide message bus: pipes registered with the one evloop receive the bus events of
// the topics they subscribed, and each pipe's worker thread hands them to its handlers.
namespace tavro::messaging {

class evloop {
public:
    // The process-wide bus, created on first use.
    static evloop& instance();

    // A new pipe, already registered and with its worker running. Pipes live until the process
    // ends: there is no unregistration.
    std::shared_ptr<event_pipe> register_pipe();

    // Queues `event` on every registered pipe that accepts its topic, in registration order; the
    // same shared event goes to each. An event no pipe accepts is dropped.
    void notify(const std::shared_ptr<raw_event>& event);

    evloop(const evloop&) = delete;
    evloop& operator=(const evloop&) = delete;

private:
    evloop() = default;

    // Lock order: this mutex, then a pipe's own.
    std::mutex mutex;
    std::vector<std::shared_ptr<event_pipe>> pipes;
};

}  // namespace tavro::messaging
