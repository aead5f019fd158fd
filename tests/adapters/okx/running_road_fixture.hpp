#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "okx_fixture.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::adapters::okx::order_testing {

// An OKX adapter run as the product runs it, its worker thread stepping the venue and the orders,
// against the local venue trading ETH-USD-SWAP, with a ready IPN client. The worker's pause lasts
// hours and the clock stands still: once the fixture has woken the worker through its start-up
// and login, only order work ends a pause.
class RunningRoad : public ::testing::Test {
protected:
    static constexpr const char* INSTRUMENT = "ETH-USD-SWAP:inverse";

    RunningRoad();
    // Stops the adapter, waking the worker until it has left its loop.
    ~RunningRoad() override;

    // Wakes the worker until `condition` holds; false when it never does.
    bool wake_until(const std::function<bool()>& condition);
    // Sends the PlaceOrder of a limit buy of 2 at `price`.
    void place(const std::string& id, double price = 2500.5);
    // The first broadcast of `topic` whose payload starts with the items of order `id`, waiting
    // for it.
    std::optional<std::string> wait_for_broadcast(std::uint16_t topic, const std::string& id);
    // The private frames holding `op` and naming the client order id `id`.
    std::size_t requests(const std::string& op, const std::string& id) const;

    test::OkxHarness harness;
    adapters::OkxServer& adapter = *harness.adapter;
    std::unique_ptr<test::IpnTestClient> client;
};

}  // namespace tavro::adapters::okx::order_testing
