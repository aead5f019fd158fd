#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "okx_fixture.hpp"
#include "support/broadcast_markers.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::adapters::okx::testing {

using test::payloads;

// An OKX adapter addressed to the local venue, its instrument list loaded, one instrument
// selected and one ready IPN client that has received its snapshot. Nothing runs the worker:
// tests call the adapter's handlers and polls themselves.
class AccountHarness {
public:
    // An empty id selects no instrument.
    explicit AccountHarness(const std::string& instrument_id = "ETH-USD-SWAP:inverse");

    // The IPN frames the client receives while `action` runs on this thread, and the commands it
    // handed to the command thread after it.
    std::vector<std::string> during(const std::function<void()>& action);

    test::OkxHarness okx;
    OkxServer& adapter;
    std::unique_ptr<test::IpnTestClient> client;

private:
    test::BroadcastMarkers markers;
};

// The frame of `topic` carrying `payload`, as the IPN client receives it.
std::string ipn(std::uint16_t topic, const std::string& payload);
// A journal record frame: the text and its type (0 message, 1 warning, 2 error).
std::string journal(const std::string& text, int type);

}  // namespace tavro::adapters::okx::testing
