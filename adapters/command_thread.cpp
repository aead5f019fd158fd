#include "adapters/command_thread.hpp"

#include <string>
#include <utility>

namespace tavro::adapters {

bool CommandThread::post(std::function<void()> command) {
    return thread.post(std::to_string(++posted), std::move(command));
}

bool CommandThread::idle() const { return thread.idle(); }

void CommandThread::stop() { thread.stop(); }

}  // namespace tavro::adapters
