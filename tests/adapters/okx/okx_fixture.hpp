#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/okx/okx_server.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/okx_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// An OKX adapter on a free IPN port whose registry points at a local OKX venue with the venue's
// credentials, the venue's authority trusted, and the adapter's clock under the test's control.
// Tests step the worker's cycles themselves, or run the adapter's own worker.
class OkxHarness {
public:
    // `registry_members`: further members of the registry's JSON object, such as
    // R"("ticker": "BTC-USDT-SWAP:linear")"; they come after the defaults and replace them.
    explicit OkxHarness(const std::string& registry_members = "");
    // Shuts the adapter down and waits until its connections have ended.
    ~OkxHarness();

    OkxHarness(const OkxHarness&) = delete;
    OkxHarness& operator=(const OkxHarness&) = delete;

    // The IPN endpoint serves until the harness ends.
    void serve_ipn();
    // The IPN endpoint serves and the automaton stands at start-up; the test runs the cycles.
    void serve();
    // Runs `count` worker cycles, each followed, while `settle_polls` holds, by the venue polls it
    // handed over.
    void cycle(int count = 1);
    // Runs cycles until `condition` holds, without waiting for the polls; false after 15 s of
    // cycles.
    bool cycle_until(const std::function<bool()>& condition);
    // A client that has announced itself ready.
    std::unique_ptr<IpnTestClient> ready_client();

    // The instruments and clock replies of a venue that lets the adapter start; the account
    // configuration is the venue's own.
    void script_reference_data();
    // Selects the instrument with that id from the loaded set.
    void select(const std::string& instrument_id);
    // Scripts the reference data, loads the instruments and selects one.
    void load_and_select(const std::string& instrument_id);

    // The clock the adapter reads; starts at the real time, on a whole millisecond.
    std::chrono::system_clock::time_point now() const { return clock.now(); }
    void advance(std::chrono::nanoseconds step) { clock.advance(step); }

    TestCertificate certificate;
    TrustedAuthority trust{certificate.ca_file()};
    OkxVenue venue;
    TemporaryFolder instance_folder{"okx-instance-"};
    const std::filesystem::path& folder = instance_folder.path;
    std::uint16_t port;
    std::shared_ptr<JsonRegistry> registry;
    std::shared_ptr<InstanceConfiguration> configuration;
    std::unique_ptr<adapters::OkxServer> adapter;
    // Cleared by a test that holds the venue's REST answers back, whose cycles must not wait for
    // the polls.
    bool settle_polls = true;

private:
    ManualClock clock;
    bool served = false;
    bool ipn_serving = false;
};

// The registry members that point an OKX adapter at `venue`, with the venue's credentials.
nlohmann::json okx_settings(const OkxVenue& venue);

// Scripts the venue's instruments (tests/adapters/okx/fixtures/instruments_*.json) and clock (the
// time `clock` gives) so that an OKX adapter can start on the venue's own account configuration.
void script_reference_data(OkxVenue& venue,
                           std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace tavro::test
