#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/mexc/mexc_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/mexc_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

inline const std::string EDGE = MexcVenue::EDGE_PATH;
inline const std::string PING = R"({"method":"ping"})";

// A MEXC adapter on a free IPN port whose registry points at a local MEXC venue with the venue's
// credentials, the venue's authority trusted, and the clock of both the adapter and the venue
// under the test's control. The test runs the worker's cycles itself.
//
// The fields stamp their writes with the system clock, against which the venue's times of
// prices, trades and positions are weighed: a test that pushes one gives it a time of
// `field_time`.
class MexcHarness {
public:
    // `registry_members`: further members of the registry's JSON object, such as
    // R"("ticker": "BTC_USDT:linear")"; they come after the defaults and replace them.
    explicit MexcHarness(const std::string& registry_members = "");
    // Shuts the adapter down and waits until its connection has ended.
    ~MexcHarness();

    MexcHarness(const MexcHarness&) = delete;
    MexcHarness& operator=(const MexcHarness&) = delete;

    // The IPN endpoint serves and the automaton stands at start-up.
    void serve();
    void cycle(int count = 1);
    // Runs cycles until `condition` holds; false after the generous wait.
    bool cycle_until(const std::function<bool()>& condition);
    // Serves and cycles until the adapter is operative.
    bool become_operative();
    // A client that has announced itself ready.
    std::unique_ptr<IpnTestClient> ready_client();

    std::chrono::system_clock::time_point now() const { return clock.now(); }
    void advance(std::chrono::nanoseconds step) { clock.advance(step); }

    // The frames the adapter sent equal to `text`.
    std::size_t sent(const std::string& text) const;
    // Every frame the adapter sent, in order.
    std::vector<std::string> frames() const;
    // The requests the venue received for that target (path and query).
    std::size_t requests_of(const std::string& target) const;
    // The book's sides as (price, size, count) triples, best first.
    struct Level {
        double price;
        double size;
        std::uint64_t count;
        bool operator==(const Level&) const = default;
    };
    std::vector<Level> asks() const;
    std::vector<Level> bids() const;

    TestCertificate certificate;
    TrustedAuthority trust{certificate.ca_file()};
    MexcVenue venue;
    std::filesystem::path folder;
    std::uint16_t port;
    std::shared_ptr<JsonRegistry> registry;
    std::unique_ptr<adapters::MexcServer> adapter;

private:
    ManualClock clock;
    bool served = false;
};

// The registry members that point a MEXC adapter at `venue`, with the venue's credentials.
nlohmann::json mexc_settings(const MexcVenue& venue);

// Milliseconds of the system clock `offset` from now: a venue time that is later (or earlier)
// than the fields' last writes.
std::int64_t field_time(std::chrono::milliseconds offset);

}  // namespace tavro::test
