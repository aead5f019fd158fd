#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/okx/okx_server.hpp"
#include "support/broadcast_markers.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/okx_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"
#include "support/waits.hpp"

namespace tavro::adapters::okx::order_testing {

using namespace std::chrono_literals;

using test::WAIT;

// An OKX adapter pointed at a local venue, serving its IPN endpoint to one ready client, its
// worker cycles stepped by the test with the venue steps held off (the automaton waits in a
// delay), and the instrument "ETH-USD-SWAP" (venue code 10459) known and selected.
class OrderRoad {
public:
    OrderRoad();
    ~OrderRoad();

    // Opens both venue connections as the running step would and waits until the adapter is
    // operative (the private connection logged in).
    void connect();
    // As if the private connection were up and logged in, without one: requests go nowhere.
    void pretend_logged_in();
    // One worker cycle: the order automaton step.
    void cycle();
    // The running step's check of the orders the core has the venue asked about.
    void check_orders();
    // The venue lists no order and answers every query of one "Order does not exist".
    void venue_knows_no_orders();
    // An order sent at the clock's start and never answered, asked about at the venue that
    // knows no order: at the acknowledgement limit and twice more, 2 s apart, and so rejected;
    // the next cycle reports the rejection.
    void ask_until_rejected();
    // The REST requests of `path` the venue received.
    std::size_t rest_requests(const std::string& path) const;

    // An order in the registry, as the core keeps one.
    std::shared_ptr<Order> add_order(const std::string& id, OrderProcessingState state,
                                     const std::string& venue_id = "",
                                     const std::string& instrument_id = "ETH-USD-SWAP:linear");
    // A record of the venue's open orders, as the pending-order poll adopts one.
    std::shared_ptr<Order> add_active_order(const std::string& venue_id,
                                            const std::string& client_id = "",
                                            const std::string& instrument_id = "");
    // A PlaceOrder command as the core sends it: a limit buy of 2 at 2500.5 unless changed.
    void place(const std::string& id, const std::function<void(Order&)>& change = {});

    // Hands `text` to one handler as the frame dispatcher does once it has classified it.
    enum class Handler { order_reply, amend_reply, cancel_reply, orders_push };
    void deliver(Handler handler, const std::string& text);

    // The frames the IPN client receives while `action` runs.
    std::vector<std::string> frames_during(const std::function<void()>& action);
    // The payloads of the frames of `topic` the IPN client receives while `action` runs.
    std::vector<std::string> broadcasts(std::uint16_t topic, const std::function<void()>& action);
    // The venue's frames on the private path that hold `op`.
    std::vector<std::string> requests(const std::string& op) const;
    // The next private frame holding `op` (after `skip` earlier ones), waiting for it.
    std::string wait_for_request(const std::string& op, std::size_t skip = 0);

    std::shared_ptr<Instrument> add_instrument(const std::string& ticker, std::uint32_t code,
                                               ContractType type = ContractType::linear);

    test::TestCertificate certificate;
    test::TrustedAuthority trust{certificate.ca_file()};
    test::OkxVenue venue;
    std::filesystem::path folder;
    test::ManualClock clock;
    std::unique_ptr<OkxServer> adapter;
    std::unique_ptr<test::IpnTestClient> client;
    std::shared_ptr<Instrument> swap;

private:
    test::BroadcastMarkers markers;
};

// The texts of one event as the core joins them.
std::string items(const std::vector<std::string>& parts);

}  // namespace tavro::adapters::okx::order_testing
