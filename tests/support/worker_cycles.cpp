#include "support/worker_cycles.hpp"

#include <chrono>
#include <thread>

#include "support/waits.hpp"

namespace tavro::test {

void run_cycles(adapters::Server& adapter, int count) {
    for (int index = 0; index < count; ++index) adapter.worker_cycle();
}

bool settle_venue_polls(adapters::Server& adapter) {
    return eventually([&adapter] { return adapter.poll_thread.idle(); });
}

bool settle_venue_commands(adapters::Server& adapter) {
    return eventually([&adapter] { return adapter.command_thread.idle(); });
}

bool cycle_until(adapters::Server& adapter, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + WAIT;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        adapter.worker_cycle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tavro::test
