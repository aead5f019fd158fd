#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/bybit/bybit_server.hpp"
#include "support/bybit_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

inline const std::string PRIVATE_PATH = BybitVenue::PRIVATE_PATH;
inline const std::string TRADE_PATH = BybitVenue::TRADE_PATH;
inline const std::string PING = R"({"op":"ping"})";
// REST paths the start-up asks for.
inline const std::string INSTRUMENTS = "/v5/market/instruments-info";
inline const std::string LINEAR = INSTRUMENTS + "?category=linear&limit=1000";
inline const std::string ACCOUNT = "/v5/user/query-api";

// A Bybit adapter on a free IPN port whose registry points at a local Bybit venue with the
// venue's credentials, the venue's authority trusted, and the clock of both the adapter and the
// venue under the test's control. The test runs the worker's cycles itself.
class BybitHarness : public VenueHarness {
public:
    // `registry_members`: further members of the registry's JSON object, such as
    // R"("ticker": "ETHUSDT:linear")"; they come after the defaults and replace them.
    explicit BybitHarness(const std::string& registry_members = "");
    // Shuts the adapter down and waits until its channels have ended.
    ~BybitHarness() override;

    BybitVenue venue;
    std::shared_ptr<JsonRegistry> registry;
    std::unique_ptr<adapters::BybitServer> adapter;
};

// The registry members that point a Bybit adapter at `venue`, with the venue's credentials.
nlohmann::json bybit_settings(const BybitVenue& venue);

// A Bybit adapter that connects nowhere, knows the instruments ETHUSDT:linear, BTCUSDT:linear and
// ETHUSDT:spot and has run its public open callback for `ticker` with `channel`: frames are
// handed to the public client's message hook directly.
class BareBybit {
public:
    explicit BareBybit(const std::string& ticker = "ETHUSDT:linear",
                       const std::string& channel = "orderbook.50.");
    ~BareBybit();
    BareBybit(const BareBybit&) = delete;
    BareBybit& operator=(const BareBybit&) = delete;

    void public_frame(const std::string& text);
    // The book's sides as (price, size, ts) triples, best first.
    using Level = BookLine;
    std::vector<Level> asks() const;
    std::vector<Level> bids() const;

    TestCertificate certificate;
    std::filesystem::path folder;
    std::unique_ptr<adapters::BybitServer> adapter;
};

}  // namespace tavro::test
