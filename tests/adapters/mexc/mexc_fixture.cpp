/*
 * Puts a local venue and a MEXC adapter together for the tests and gives them copies of the
 * adapter's book and of the frames it sent. The constructor goes in a fixed order: the venue's
 * clock, the registry file that holds the venue's hosts and credentials, then the adapter built on
 * that file.
 */
#include "mexc_fixture.hpp"

#include <mutex>

#include "foundation/exception.hpp"

namespace tavro::test {

nlohmann::json mexc_settings(const MexcVenue& venue) {
    return {{"api_key", venue.credentials().api_key},
            {"api_secret", venue.credentials().api_secret},
            {"EG_rest_api", venue.rest_host()},
            {"EG_websocket_private_api", venue.websocket_host()}};
}

std::string failure_of(const std::function<void()>& action) {
    try {
        // An exception of another type is not caught here and reaches the test.
        action();
    } catch (const tavro::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

std::int64_t field_time(std::chrono::milliseconds offset) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() + offset).time_since_epoch())
        .count();
}

MexcHarness::MexcHarness(const std::string& registry_members)
    : VenueHarness("mexc-instance-"), venue(certificate) {
    venue.set_clock([this] { return now(); });
    write_registry(mexc_settings(venue), registry_members);
    adapter = std::make_unique<adapters::MexcServer>(
        port, std::make_shared<JsonRegistry>(registry_file(), false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    registry = adapter->registry;
    attach(venue, *adapter, {&adapter->connection});
}

MexcHarness::~MexcHarness() {
    // Done here because the base destructor runs only after the venue and the adapter are gone.
    shut_down();
    adapter.reset();
}

std::vector<std::string> MexcHarness::frames() const {
    std::vector<std::string> texts;
    for (const auto& frame : venue.frames(EDGE)) texts.push_back(frame.text);
    return texts;
}

std::vector<BookLine> MexcHarness::asks() const {
    // Held while the side is copied, so no push can change the map halfway through.
    std::lock_guard lock(adapter->orderbook_mutex);
    return lines_of(adapter->orderbook.asks);
}

std::vector<BookLine> MexcHarness::bids() const {
    std::lock_guard lock(adapter->orderbook_mutex);
    return lines_of(adapter->orderbook.bids);
}

}  // namespace tavro::test
