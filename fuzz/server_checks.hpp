#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "adapters/server.hpp"
#include "fuzz_check.hpp"

// What the adapter-level targets of every venue share: an adapter that connects nowhere, the
// orders a venue's frames are applied to, and what any venue frame or reply may leave in the
// venue-neutral core.
namespace tavro::fuzz {

// A fresh temporary instance folder named after `venue` holding `settings` (a JSON object) as
// its registry; the console prints nothing from now on.
std::filesystem::path quiet_instance_folder(const std::string& venue, const std::string& settings);

// One adapter of `Venue` per process: its IPN endpoint never opens, and the settings given
// point its venue addresses where nothing listens.
template <typename Venue>
class QuietAdapter {
public:
    QuietAdapter(const std::string& venue, const std::string& settings)
        : folder(quiet_instance_folder(venue, settings)),
          server(std::make_unique<Venue>(
              1, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
              std::make_shared<InstanceConfiguration>(), (folder / "none.pem").string(),
              (folder / "none.key").string())) {}

    ~QuietAdapter() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    QuietAdapter(const QuietAdapter&) = delete;
    QuietAdapter& operator=(const QuietAdapter&) = delete;

    std::filesystem::path folder;
    std::unique_ptr<Venue> server;
};

// The client order ids of the orders `register_orders` puts into the registry.
struct RegisteredOrders {
    // Handed to the venue, its acknowledgement awaited.
    std::string sent;
    // Live on the venue under `live_venue_id`, a move to `moving_to` in progress.
    std::string live;
    std::string live_venue_id;
    double moving_to = 0;
    // The text of the move's uid, which the venue echoes in its answer to the move.
    std::string moving_uid = "MoveReq1";
};

// An order as the registry holds one: a limit buy of 2 at 2500.5 on `instrument_id`, in `state`.
std::shared_ptr<Order> registered_order(const std::string& id, const std::string& instrument_id,
                                        OrderProcessingState state);

// Replaces the registry and the moving requests with the two orders of `orders` on
// `instrument_id`, as the worker leaves them: the live order's move is started the worker's
// way, through the venue's own move_order_proc (whose request goes nowhere).
void register_orders(adapters::Server& server, const std::string& instrument_id,
                     const RegisteredOrders& orders);

// What any venue frame or reply may leave in the core: book levels under their own prices,
// finite and not negative; every field finite or unset, not negative where it is a price, a
// size, a count or a highest leverage, above zero where it is a leverage, a tick, a lot or a
// contract size; registered orders and the adapter's own fills likewise. A failed check aborts.
void check_core_values(adapters::Server& server);

// check_core_values, and on the first call and every 64th after it, that no lock of the core
// nor any of `venue_locks` is still held: a lock left held would stall every later frame.
template <typename... VenueLocks>
void check_server_state(adapters::Server& server, VenueLocks&... venue_locks) {
    constexpr std::size_t LOCK_PROBE_SPACING = 64;
    // A probe waits for another thread, which on a busy machine costs more than many frames.
    static LockProbe probe;
    static std::size_t checks = 0;
    if (checks++ % LOCK_PROBE_SPACING == 0) {
        require(
            probe.all_free(server.orderbook_mutex, server.orders_mutex, server.active_orders_mutex,
                           server.moving_requests_mutex, server.account_maps_mutex,
                           server.wallets.mutex, server.equity_marks.mutex,
                           server.instruments_mutex, server.trades_mutex, venue_locks...),
            "a lock is still held after a frame");
    }
    check_core_values(server);
}

}  // namespace tavro::fuzz
