#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "support/kucoin_venue.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

inline const std::string PUBLIC_PATH = KuCoinVenue::PUBLIC_PATH;
inline const std::string PRIVATE_PATH = KuCoinVenue::PRIVATE_PATH;
inline const std::string TRADING_PATH = KuCoinVenue::TRADING_PATH;
inline const std::string PING = R"({"op":"ping"})";

// A KuCoin adapter on a free IPN port whose registry points at a local KuCoin venue with the
// venue's credentials and the four address overrides, the venue's authority trusted, and the
// clock of both the adapter and the venue under the test's control. The test runs the worker's
// cycles itself.
class KuCoinHarness : public VenueHarness {
public:
    // `registry_members`: further members of the registry's JSON object, such as
    // R"("ticker": "ETHUSDTM:linear")"; they come after the defaults and replace them.
    explicit KuCoinHarness(const std::string& registry_members = "");
    // Shuts the adapter down and waits until its connections have ended.
    ~KuCoinHarness() override;

    // Operative, and the polls on the poll thread are over: the leverage, the last of those the
    // connections' coming up asked for, has been read, and the running step's since. A test that
    // moves the clock waits for them, since the venue checks each request's time against its
    // clock.
    bool become_settled();

    KuCoinVenue venue;
    std::shared_ptr<JsonRegistry> registry;
    std::unique_ptr<adapters::KuCoinServer> adapter;
};

// The registry members that point a KuCoin adapter at `venue`, with the venue's credentials.
nlohmann::json kucoin_settings(const KuCoinVenue& venue);

// A record of the venue's order lists with the long keys: a limit buy of 1 at 100 of XBTUSDTM
// made and updated at `time` (nanoseconds), of `status` (the venue's code).
nlohmann::ordered_json kucoin_order_record(const std::string& client_id,
                                           const std::string& venue_id, int status,
                                           std::int64_t time);

}  // namespace tavro::test
