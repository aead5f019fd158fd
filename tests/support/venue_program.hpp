#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// What the local venue programs share: their options, their stop signals and their rounds.

// "--port N", "--ca FILE" and the credential options the venue names (such as "--key"), each
// followed by its value.
struct VenueProgramOptions {
    std::uint16_t port = 0;  // 0: a free port
    std::string ca_copy;     // where to copy the certificate authority, or empty
    std::map<std::string, std::string> credentials;  // by option

    // The value given for `option`, or `fallback` when none was.
    std::string credential(const std::string& option, const std::string& fallback) const;
};

// Throws std::invalid_argument for an unknown option, a missing value or a port out of range.
VenueProgramOptions parse_venue_options(int argc, char** argv,
                                        const std::set<std::string>& credential_options);

// Blocks SIGINT and SIGTERM, and the fault signals SIGUSR1 and SIGUSR2; called before any
// thread starts, so only `run_rounds` sees them.
void block_stop_signals();

// Copies the certificate authority of `certificate` to `ca_copy` when it is set; returns the
// file clients should trust (SSL_CERT_FILE).
std::string publish_authority(const TestCertificate& certificate, const std::string& ca_copy);

// How often the market of a local venue program moves.
constexpr std::chrono::milliseconds LOCAL_MARKET_ROUND{250};

// A price on the instrument's tick, written with as many decimals as `tick_size` has.
std::string price_on_tick(double price, const std::string& tick_size);

// What a user can do to a running venue program with a signal, to see how an adapter recovers
// from a gap: SIGUSR1 drops the connections of `private_paths` and refuses new ones for
// PRIVATE_OUTAGE; SIGUSR2 calls `end_orders`, which ends the venue's live orders without the
// adapter (their pushes reach only the connections then up).
struct VenueFaults {
    static constexpr std::chrono::seconds PRIVATE_OUTAGE{20};

    LocalVenue* venue = nullptr;
    std::vector<std::string> private_paths;
    std::function<void()> end_orders;
};

// Calls `round` with 0, 1, 2, ... every `interval` until SIGINT or SIGTERM arrives, and acts on
// the fault signals as `faults` says.
void run_rounds(std::chrono::milliseconds interval,
                const std::function<void(std::int64_t round)>& round,
                const VenueFaults& faults = {});

}  // namespace tavro::test
