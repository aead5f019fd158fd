#pragma once

// The road the place-order benchmarks time: an adapter aimed at a local venue over loopback TLS,
// operative, with its venue steps held off, the instrument selected and the clock frozen.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "adapters/server.hpp"
#include "ipn/websocket_client.hpp"
#include "place_order_timing.hpp"
#include "support/local_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::bench {

inline std::chrono::system_clock::time_point frozen_time() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
}

// `Parts` holds what is the venue's own, as static members:
// - `Adapter` and `Venue`: the venue's server and its local stand-in;
// - `folder_prefix`, `instrument_id`, and `order_request`, a text only the order requests hold;
// - `configuration(venue)`: the configuration.json aimed at `venue`;
// - `make_instrument()`: the linear instrument `instrument_id`;
// - `clients(adapter)`: the venue connections the road uses, the one that carries orders first;
// - `ready(adapter)`: whether that connection can carry orders; `mark_ready(adapter)` makes it so
//   as far as the adapter can tell.
template <typename Parts>
struct PlaceOrderRoad {
    PlaceOrderRoad() : venue(certificate) {
        folder = test::make_temporary_folder(Parts::folder_prefix);
        std::ofstream(folder / "configuration.json") << Parts::configuration(venue).dump();
        adapter = std::make_unique<typename Parts::Adapter>(
            0, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<InstanceConfiguration>(), "", "");
        adapter->time_source = frozen_time;
        // A venue that checks timestamps against a clock of its own reads the same frozen one.
        if constexpr (requires { venue.set_clock(frozen_time); }) venue.set_clock(frozen_time);
        for (auto* client : Parts::clients(*adapter)) client->verbose = false;
        const auto instrument = Parts::make_instrument();
        {
            std::lock_guard lock(adapter->instruments_mutex);
            adapter->instruments.insert(instrument);
        }
        adapter->instrument.store(instrument);
        adapter->delay_adapter_automaton(std::chrono::hours(24 * 365),
                                         adapters::Server::WorkingThreadState::running);
        venue.set_frame_script([this](const test::VenueFrame& frame) {
            if (frame.text.find(Parts::order_request) != std::string::npos) ++received;
            return std::optional<std::string>();
        });
    }

    ~PlaceOrderRoad() {
        const auto clients = Parts::clients(*adapter);
        for (auto* client : clients) client->disconnect("benchmark over");
        for (auto* client : clients) client->wait_for_ready();
        adapter.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Ready as far as the adapter can tell, with no socket: requests are dropped.
    void without_socket() {
        Parts::clients(*adapter).front()->state = ipn::WebSocketClient::CONNECTED;
        Parts::mark_ready(*adapter);
        adapter->operative.set(true);
    }

    // The venue connections open and the order one ready, or 15 s spent waiting for it.
    void connected() {
        for (auto* client : Parts::clients(*adapter)) client->connect();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!Parts::ready(*adapter) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        adapter->operative.set(true);
    }

    const std::string instrument_id = Parts::instrument_id;
    test::TestCertificate certificate;
    test::TrustedAuthority trust{certificate.ca_file()};
    typename Parts::Venue venue;
    std::filesystem::path folder;
    std::unique_ptr<typename Parts::Adapter> adapter;
    std::atomic<int> received{0};
};

// The adapter's own work: each request is handed to an order connection without a socket.
template <typename Parts>
void place_orders_without_socket(benchmark::State& state) {
    SilentConsole silent;
    PlaceOrderRoad<Parts> road;
    road.without_socket();
    place_orders(state, road, [](int) { return true; });
}

// Up to the local venue's receipt of each request.
template <typename Parts>
void place_orders_through_the_venue(benchmark::State& state) {
    SilentConsole silent;
    PlaceOrderRoad<Parts> road;
    road.connected();
    place_orders(state, road, [&road](int before) { return request_arrived(road, before); });
}

}  // namespace tavro::bench
