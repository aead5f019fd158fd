/*
 * Hands each bus event to the registered pipes under one mutex.
 */
#include "ipn/message_bus.hpp"

namespace tavro::messaging {

evloop& evloop::instance() {
    static evloop f_instance;
    return f_instance;
}

std::shared_ptr<event_pipe> evloop::register_pipe() {
    std::lock_guard lock(mutex);
    std::shared_ptr<event_pipe> pipe(new event_pipe());
    pipes.push_back(pipe);
    return pipe;
}

void evloop::notify(const std::shared_ptr<raw_event>& event) {
    // Held for the whole loop, so concurrent events are offered to the pipes in one common order.
    std::lock_guard lock(mutex);
    for (const auto& pipe : pipes) pipe->offer(event);
}

}  // namespace tavro::messaging
