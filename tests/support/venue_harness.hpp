#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/server.hpp"
#include "adapters/venue_connection.hpp"
#include "ipn/websocket_client.hpp"
#include "support/book_lines.hpp"
#include "support/ipn_test_client.hpp"
#include "support/local_venue.hpp"
#include "support/manual_clock.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::test {

// What the harnesses of the venue suites share: a venue adapter on a free IPN port, its
// instance folder, the test authority trusted, and the clock of both the adapter and its local
// venue under the test's control; the test runs the worker's cycles itself.
//
// A venue's harness builds its venue and adapter, then `attach`es them with the adapter's venue
// clients; its destructor calls `shut_down` while the adapter is still whole.
class VenueHarness {
public:
    using time_point = std::chrono::system_clock::time_point;

    // The instance folder is a new temporary one named with `folder_prefix`.
    explicit VenueHarness(const std::string& folder_prefix);
    virtual ~VenueHarness();

    VenueHarness(const VenueHarness&) = delete;
    VenueHarness& operator=(const VenueHarness&) = delete;

    // The IPN endpoint serves and the automaton stands at start-up.
    void serve();
    // Runs `count` worker cycles, each followed, while `settle_polls` holds, by the venue polls it
    // handed over.
    void cycle(int count = 1);
    // Runs cycles until `condition` holds; false after the generous wait.
    bool cycle_until(const std::function<bool()>& condition);
    // Serves and cycles until the adapter is operative and its turn to operative has made all
    // its broadcasts.
    bool become_operative();
    // Drops the venue's connections of `path` once it holds one, waits until the adapter has
    // fallen from operative and cycles it operative again; false when one of these never comes.
    bool drop_and_rise(const std::string& path);
    // A client that has announced itself ready.
    std::unique_ptr<IpnTestClient> ready_client();
    // A ready client that has received the snapshot, and so hears every broadcast after it.
    std::unique_ptr<IpnTestClient> snapshot_client();

    time_point now() const { return clock.now(); }
    void advance(std::chrono::nanoseconds step) { clock.advance(step); }

    // The frames the adapter sent on `path` equal to `text`.
    std::size_t sent(const std::string& path, const std::string& text) const;
    // The requests the venue received for that target (path and query).
    std::size_t requests_of(const std::string& target) const;
    // The requests the venue received for that path, whatever their query.
    std::size_t requests_of_path(const std::string& path) const;

    // Cleared by a test that holds the venue's REST answers back, whose cycles must not wait
    // for the polls.
    bool settle_polls = true;

    TestCertificate certificate;
    TrustedAuthority trust{certificate.ca_file()};
    std::filesystem::path folder;
    std::uint16_t port;

protected:
    // Writes the instance registry, its text that of `instance_registry_text`.
    void write_registry(nlohmann::json settings, const std::string& members) const;
    std::filesystem::path registry_file() const;
    // The adapter runs on the harness's clock, its worker paced by the test; its venue `clients`
    // print nothing.
    void attach(LocalVenue& venue, adapters::Server& adapter,
                const std::vector<ipn::WebSocketClient*>& clients);
    // Likewise for an adapter whose clients are those of its venue `connections`.
    void attach(LocalVenue& venue, adapters::Server& adapter,
                const std::vector<adapters::VenueConnection*>& connections);
    // Shuts a served adapter down, waiting until its worker has stopped, and stops its IPN
    // endpoint. Then ends every connection (a reopening under way first) and waits until the
    // clients' threads have ended, since they call into the adapter.
    void shut_down();

private:
    // Counts the turns of `field` that have begun and those whose broadcasts have all been made;
    // `broadcast`, when given, takes the value each turn's own broadcast ended with.
    void follow_turns(adapters::ServerField<bool>& field, std::atomic<bool>* broadcast = nullptr);

    ManualClock clock;
    // A turn of `connected` or `operative` broadcasts every field from the thread that made it
    // (then the flag itself, if it has a broadcaster); a client that joined meanwhile would hear
    // the rest of it after its own snapshot.
    std::atomic<int> turns_begun = 0;
    std::atomic<int> turns_ended = 0;
    // The field may read operative before the thread that set it has begun the turn.
    std::atomic<bool> operative_broadcast = false;
    LocalVenue* attached_venue = nullptr;
    adapters::Server* attached_adapter = nullptr;
    std::vector<ipn::WebSocketClient*> attached_clients;
    std::vector<adapters::VenueConnection*> attached_connections;
    bool served = false;
};

// An instance registry's text: `settings`, then `members` (further members of its JSON object, such
// as R"("ticker": "ETHUSDT:linear")") replacing them.
std::string instance_registry_text(nlohmann::json settings, const std::string& members);

// Waits, cycling `harness`'s worker, until `client` receives a frame of `topic` holding
// `payload`.
bool hears(VenueHarness& harness, IpnTestClient& client, std::uint16_t topic,
           const std::string& payload);

// Whether `client` hears, within `timeout`, a frame of `topic` whose payload begins with the
// order id `id`.
bool heard_order(IpnTestClient& client, std::uint16_t topic, const std::string& id,
                 std::chrono::milliseconds timeout);

}  // namespace tavro::test
