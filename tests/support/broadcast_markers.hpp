#pragma once

#include <functional>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {

// The IPN frames a client receives while a test's action runs. Frames broadcast before the
// action may still be on their way, so the adapter broadcasts a journal marker before the action
// and one after it, and the frames between the two are the action's: a thread's broadcasts reach
// a client in the order they were made.
class BroadcastMarkers {
public:
    // Runs `action` on this thread and returns the frames `client` received meanwhile.
    std::vector<std::string> frames_during(adapters::Server& adapter, IpnTestClient& client,
                                           const std::function<void()>& action);

private:
    // Broadcasts the next marker and waits until `client` has received it; returns its frame.
    std::string mark(adapters::Server& adapter, IpnTestClient& client);

    int markers = 0;
};

}  // namespace tavro::test
