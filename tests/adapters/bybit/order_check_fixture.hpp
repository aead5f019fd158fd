#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bybit_fixture.hpp"

namespace tavro::test {

// The order checks of a Bybit adapter on ETHUSDT:linear against the local venue, which pushes
// the records of the orders it takes: orders placed through the adapter, the private or trade
// connection cut and restored, and what the venue's order queries and the IPN client saw.
class BybitOrderCheckTest : public ::testing::Test {
protected:
    static const std::string INSTRUMENT;
    // The targets of the first page of the open and of the ended orders of the instrument.
    static const std::string OPEN_ORDERS;
    static const std::string ENDED_ORDERS;
    static const std::string FILLS;

    BybitOrderCheckTest();
    void SetUp() override;

    // A limit buy of 2 at 2500.5 placed as the core would.
    void place(const std::string& id);
    // Places the orders and waits until the adapter holds each accepted.
    void place_accepted(const std::vector<std::string>& ids);
    // Places `id`, which the venue takes without answering, while the venue's order queries
    // fail until `order_queries_fail` is cleared, and waits until the adapter has rejected it
    // for want of an answer.
    void place_rejected_unanswered(const std::string& id);
    // The venue's id of the order it holds with that client id.
    std::optional<std::string> venue_id(const std::string& id) const;
    // The order's status and processing state in the adapter's registry.
    OrderStatus status_of(const std::string& id);
    OrderProcessingState state_of(const std::string& id);

    // Waits, cycling, for a frame of `topic` holding `payload`.
    bool hears(std::uint16_t topic, const std::string& payload);
    // How many frames of `topic` the client has received that name the order `id`.
    std::size_t heard(std::uint16_t topic, const std::string& id) const;
    // The position of the first frame of `topic` holding `payload` among those the client
    // received; nothing when none.
    std::optional<std::size_t> position_of(std::uint16_t topic, const std::string& payload) const;

    // The targets of the order queries the venue received after the first `skip` requests.
    std::vector<std::string> order_queries_since(std::size_t skip) const;
    // Cycles until no check round is in flight and no check is left.
    bool checks_settled();

    // Drops the connection of `path` and keeps it down until `restore`.
    void cut(const std::string& path);
    // Lets the connection of `path` back and waits for its `logins`-th login in all and the
    // adapter's return to operative.
    void restore(const std::string& path, std::size_t logins);
    // Lets the connection of `path` back and, unless an attempt under way logs in, moves the clock
    // past the longest pause between attempts to reopen it.
    void allow_reopening(const std::string& path);

    // Read by the venue's script: declared before the venue, which it outlives.
    std::atomic<bool> order_queries_fail = false;
    BybitHarness harness;
    std::unique_ptr<IpnTestClient> client;
};

// Joins event items as the IPN payloads write them.
std::string joined_items(const std::vector<std::string>& parts);

}  // namespace tavro::test
