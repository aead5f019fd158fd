#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "adapters/server.hpp"
#include "foundation/order.hpp"
#include "support/ipn_test_client.hpp"

// What the tests that run an order's life through an instance need of its IPN client.
namespace tavro::test {

class LocalVenue;
class VenueHarness;

// Sends Set_MovingEnabled `flag` ("1" or "0"); true once the instance answers it with
// Broadcast_MovingEnabled.
bool set_moving_enabled(IpnTestClient& client, const std::string& flag);

// Whether `client` hears, within `timeout`, a Broadcast_Orderbook whose best bid is `bid`.
bool heard_best_bid(IpnTestClient& client, double bid, std::chrono::milliseconds timeout);

// Whether `client` hears, within `timeout`, a Broadcast_OrderInfo of the order `id` with the
// status `status` (slot 8).
bool heard_order_status(IpnTestClient& client, const std::string& id, OrderStatus status,
                        std::chrono::milliseconds timeout);

// Whether `client` hears, within `timeout`, a Broadcast_OrderTrade of a fill of the order `id`.
bool heard_order_trade(IpnTestClient& client, const std::string& id,
                       std::chrono::milliseconds timeout);

// Whether `frame` answers a cancellation request or a moving attempt: accepted or rejected,
// succeeded or failed.
bool answers_request(const std::string& frame);

// For a request the venue took without a word just now, the first `client` hears: runs
// `harness`'s clock to one second short of the acknowledgement limit, where no request has been
// answered yet, then past it. Succeeds once `client` hears `payload` of `topic` and, 10 s later,
// no other answer.
::testing::AssertionResult concluded_at_the_limit(VenueHarness& harness, IpnTestClient& client,
                                                  std::uint16_t topic, const std::string& payload);

// Whether a frame that `client` receives after its first `from` frames satisfies `predicate`,
// within `timeout`.
bool heard_after(IpnTestClient& client, std::size_t from, const IpnTestClient::Predicate& predicate,
                 std::chrono::milliseconds timeout);

// The life that the order-event tests run on a venue that trades, through `client`: "L1", a limit
// buy of 1 on `instrument_id` at `resting_price` below the book, is accepted, moved to the best
// bid by order moving (which is then switched off again) and cancelled; "L2", at
// `crossing_price`, crosses the book and is filled. Succeeds once each step's last event came;
// the failure names the step that did not end.
::testing::AssertionResult run_order_life(IpnTestClient& client, const std::string& instrument_id,
                                          double resting_price, double crossing_price);

// What a robot pulling its quotes does, `count` times: writes the PlaceOrder of a limit buy of 1 on
// `instrument_id` at `price` ("B1", "B2", ...) and its CancelOrder ("C1", "C2", ...) back to back
// through `client`. Succeeds once each order has been reported cancelled and each request
// answered accepted, each exactly once, with no order and no request rejected.
::testing::AssertionResult placed_and_cancelled_back_to_back(IpnTestClient& client,
                                                             const std::string& instrument_id,
                                                             double price, int count);

// Cancels two orders right after placing them, on a venue whose harness runs the worker's
// cycles: "S1" has gone out and `venue` holds its placement unhandled, "Q1" has not gone out yet.
// Their CancelOrders ("CS", "CQ") go to `adapter` back to back; then the venue handles the
// placement, and the harness cycles until `client` hears S1 cancelled. `cancellations` counts the
// cancellation requests the venue received, and `venue_id` is S1's venue id once it is placed.
// Succeeds when Q1 was cancelled unsent and S1's cancellation reached the venue only after its
// placement, each request answered accepted once.
::testing::AssertionResult cancelled_right_after_placing(
    VenueHarness& harness, LocalVenue& venue, adapters::Server& adapter, IpnTestClient& client,
    const std::function<std::size_t()>& cancellations,
    const std::function<std::string()>& venue_id);

}  // namespace tavro::test
