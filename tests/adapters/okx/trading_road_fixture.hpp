#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "order_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing {

// An adapter whose private connection the test cuts and restores, against the local venue that
// trades ETH-USD-SWAP for an account holding 100 ETH; the venue steps stay off, and the test runs
// the order checks one round at a time on its own thread.
class TradingRoad : public ::testing::Test {
protected:
    TradingRoad();

    // Places limit buys (2 at 2500.5) and cycles until each is answered.
    void place(const std::vector<std::string>& ids);
    // The private connection ends and stays down: the venue refuses it until restored.
    void cut_private_connection();
    // The private connection opens and logs in again, a login that follows a gap, and the login
    // has the open orders (there must be some) marked for a check.
    void restore_private_connection();
    // Runs a round of the order check and a worker cycle until `done` holds.
    void cycle_until(const std::function<bool()>& done);
    // One round of the order check and a worker cycle, `pause` of the clock later.
    void check_after(std::chrono::nanoseconds pause);
    static void wait_until(const std::function<bool()>& done);

    OrderStatus status_of(const std::string& id);
    OrderProcessingState state_of(const std::string& id);
    // The trading requests (orders and fills) made since the private connection was restored,
    // as path?query.
    std::vector<std::string> requests_since_login() const;

    OrderRoad road;
    std::size_t requests_before = 0;
};

}  // namespace tavro::adapters::okx::order_testing
