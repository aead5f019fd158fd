#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/instance_configuration.hpp"
#include "foundation/json_registry.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// The levels of a Broadcast_Orderbook payload, all but the time of its encoding, its separators
// shown: "|" between the fields of a level, ";" between the levels, " || " between the sides. The
// empty text for the empty payload.
std::string shown_levels(const std::string& payload);

// A venue adapter as its constructor leaves it, with the instance registry `settings`, whose
// clients connect nowhere: a test hands frames to their message hooks itself.
template <typename Venue>
class OfflineVenue {
public:
    explicit OfflineVenue(const nlohmann::json& settings)
        : folder(make_temporary_folder("tavro-offline-venue-")) {
        std::ofstream(folder / "configuration.json") << settings.dump();
        adapter = std::make_unique<Venue>(
            free_port(), std::make_shared<JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
            certificate.private_key_file());
    }
    ~OfflineVenue() {
        adapter.reset();
        std::filesystem::remove_all(folder);
    }
    OfflineVenue(const OfflineVenue&) = delete;
    OfflineVenue& operator=(const OfflineVenue&) = delete;

    // The levels of the last order book the adapter sent, shown as shown_levels does.
    std::string sent_levels() const {
        std::lock_guard lock(adapter->orderbook_mutex);
        return shown_levels(adapter->last_orderbook_payload);
    }

    TestCertificate certificate;
    std::filesystem::path folder;
    std::unique_ptr<Venue> adapter;
};

}  // namespace tavro::test
