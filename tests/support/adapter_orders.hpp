#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "adapters/server.hpp"

namespace tavro::test {

// What a venue's order tests put before its adapter as the core would: instruments, orders in
// the registries and order commands. An order is a limit buy of 2 at 2500.5 unless a test
// changes it.

// An instrument the adapter knows, "TICKER:type" with a tick of 0.01 in USD and the venue's
// numeric code.
std::shared_ptr<Instrument> add_instrument(adapters::Server& adapter, const std::string& ticker,
                                           std::uint32_t code,
                                           ContractType type = ContractType::linear);

// An order in the adapter's registry, as the core keeps one.
std::shared_ptr<Order> add_order(adapters::Server& adapter, const std::string& id,
                                 OrderProcessingState state, const std::string& venue_id,
                                 const std::string& instrument_id,
                                 std::chrono::system_clock::time_point sent_time);

// A record of the venue's open orders, as a pending-order poll adopts one.
std::shared_ptr<Order> add_active_order(adapters::Server& adapter, const std::string& venue_id,
                                        const std::string& client_id,
                                        const std::string& instrument_id);

// A PlaceOrder command for `instrument_id` as the core sends it, after `change` has changed the
// order.
void place_order(adapters::Server& adapter, const std::string& id, const std::string& instrument_id,
                 const std::function<void(Order&)>& change);

// The same command with its price slot holding `price_text`, as a robot writes it: the order's
// own record carries 8 decimals.
void place_order_priced(adapters::Server& adapter, const std::string& id,
                        const std::string& instrument_id, const std::string& price_text);

// A CancelOrder of the order `id` by its internal id, with the request id `request`, as the core
// sends it.
void cancel_order(adapters::Server& adapter, const std::string& id, const std::string& request);

// How many cancellation requests wait for the venue's answer to their order.
std::size_t waiting_cancellations(adapters::Server& adapter);

// Whether the cancellation request `request` is pending and its CancelOrder has handed it to the
// venue: a login from then on may take its answer.
bool cancellation_handed_over(adapters::Server& adapter, const std::string& request);

// The PlaceOrder frame a robot sends for a limit order.
std::string limit_order_frame(const std::string& id, const std::string& instrument_id,
                              OrderSide side, double quantity, double price);

}  // namespace tavro::test
