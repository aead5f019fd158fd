#pragma once

#include <functional>

#include "adapters/server.hpp"

namespace tavro::test {

// Worker cycles of an adapter whose worker thread does not run, on the test's own thread.
void run_cycles(adapters::Server& adapter, int count);
// Waits until the polls `adapter` handed to its poll thread have run; false after the wait bound.
bool settle_venue_polls(adapters::Server& adapter);
// Waits until the commands `adapter` handed to its command thread have run; false after the wait
// bound.
bool settle_venue_commands(adapters::Server& adapter);
// Cycles until `condition` holds; false when it still does not after the wait bound.
bool cycle_until(adapters::Server& adapter, const std::function<bool()>& condition);

}  // namespace tavro::test
