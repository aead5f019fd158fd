#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "ipn/console_capture.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/okx_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/waits.hpp"

namespace tavro::adapters::okx::testing {

using namespace std::chrono_literals;

using test::ConsoleCapture;
using test::WAIT;
using test::eventually;

inline const std::string PUBLIC_PATH = "/ws/v5/public";
inline const std::string PRIVATE_PATH = "/ws/v5/private";

// The instruments every harness knows: an inverse swap and a spot pair.
inline const std::string SWAP_ID = "BTC-USD-SWAP:INVERSE";
inline const std::string SPOT_ID = "BTC-USDT:SPOT";

// An OKX adapter that connects nowhere and serves no IPN client, with the instruments of the
// harness below selected from the registry; frames are handed to `wss_message` directly.
class BareAdapter {
public:
    explicit BareAdapter(const std::string& ticker = SWAP_ID);
    ~BareAdapter();
    BareAdapter(const BareAdapter&) = delete;
    BareAdapter& operator=(const BareAdapter&) = delete;

    test::TestCertificate certificate;
    std::filesystem::path folder;
    std::unique_ptr<OkxServer> adapter;
};

// The local venue, an OKX adapter addressed to it with the venue's credentials and a clock the
// test moves, and one IPN client of the adapter. The worker does not run: `cycle` runs the
// running step on the test's thread.
class WsHarness {
public:
    // `ticker` is the registry's "ticker"; an empty text leaves the key out.
    explicit WsHarness(const std::string& ticker = SWAP_ID, const std::string& channel = "");
    ~WsHarness();

    WsHarness(const WsHarness&) = delete;
    WsHarness& operator=(const WsHarness&) = delete;

    // One running step; an error of a poll is swallowed (the connections come first).
    void cycle();
    // Cycles until the adapter is operative.
    bool become_operative();
    // Cycles until both connections are open and the public one has its channels.
    bool open_public();

    std::chrono::system_clock::time_point now() const { return clock.now(); }
    void advance(std::chrono::nanoseconds step) { clock.advance(step); }

    // The IPN frames of `topic` received so far.
    std::vector<std::string> ipn_payloads(std::uint16_t topic) const;
    // Waits for an IPN frame of `topic` whose payload holds `part`.
    bool wait_for_ipn(std::uint16_t topic, const std::string& part,
                      std::chrono::milliseconds timeout = WAIT);
    // The public channels the venue holds for the adapter, as "channel:instId".
    std::vector<std::string> public_channels() const;

    test::TestCertificate certificate;
    test::OkxVenue venue;
    std::filesystem::path folder;
    std::unique_ptr<OkxServer> adapter;
    std::unique_ptr<test::IpnTestClient> client;

private:
    test::ManualClock clock;
};

}  // namespace tavro::adapters::okx::testing
