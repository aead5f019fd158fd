#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/mexc/mexc_server.hpp"
#include "support/mexc_venue.hpp"
#include "support/venue_harness.hpp"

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
class MexcHarness : public VenueHarness {
public:
    // `registry_members`: further members of the registry's JSON object, such as
    // R"("ticker": "BTC_USDT:linear")"; they come after the defaults and replace them.
    explicit MexcHarness(const std::string& registry_members = "");
    // Shuts the adapter down and waits until its connection has ended.
    ~MexcHarness() override;

    using VenueHarness::sent;
    // The frames the adapter sent equal to `text`.
    std::size_t sent(const std::string& text) const { return sent(EDGE, text); }
    // Every frame the adapter sent, in order.
    std::vector<std::string> frames() const;
    // The book's sides, best first.
    std::vector<BookLine> asks() const;
    std::vector<BookLine> bids() const;

    MexcVenue venue;
    std::shared_ptr<JsonRegistry> registry;
    std::unique_ptr<adapters::MexcServer> adapter;
};

// The registry members that point a MEXC adapter at `venue`, with the venue's credentials.
nlohmann::json mexc_settings(const MexcVenue& venue);

// The message of the tavro::exception that `action` throws; "(no failure)" when it throws none.
std::string failure_of(const std::function<void()>& action);

// Milliseconds of the system clock `offset` from now: a venue time that is later (or earlier)
// than the fields' last writes.
std::int64_t field_time(std::chrono::milliseconds offset);

}  // namespace tavro::test
