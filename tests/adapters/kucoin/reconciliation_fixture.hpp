#pragma once

#include <functional>
#include <string>

#include "order_fixture.hpp"
#include "support/order_life.hpp"

namespace tavro::test {

// The order road with gaps in the venue's connections: orders placed so that the venue takes
// them, or takes them or loses them without a word, and connections cut and let back.
class KuCoinOrderReconciliation : public KuCoinOrderTest {
protected:
    // Waits, cycling without moving the clock, for a frame of `topic` of the order `id`.
    bool hears_order(std::uint16_t topic, const std::string& id) {
        return harness.cycle_until([&] { return heard_order(*client, topic, id, 1ms); });
    }

    bool hears_status(const std::string& id, OrderStatus status) {
        return harness.cycle_until([&] { return heard_order_status(*client, id, status, 1ms); });
    }

    // Whether any frame the client has received so far is of `topic` for the order `id`.
    bool heard_before(std::uint16_t topic, const std::string& id) {
        return heard_order(*client, topic, id, 0ms);
    }

    // Cycles until `condition` holds, the clock a second further each time no check round and
    // no poll is in flight: each request is answered at the time it was asked.
    bool seconds_until(const std::function<bool()>& condition) {
        return harness.cycle_until([&] {
            if (condition()) return true;
            if (venue_quiet()) harness.advance(1s);
            return false;
        });
    }

    // Neither a check round nor a poll awaits the venue: the venue takes a request only at the
    // time it was signed.
    bool venue_quiet() {
        return !harness.adapter->order_check_in_flight() && harness.adapter->poll_thread.idle();
    }

    // Places `id` (a limit buy below any book, so it rests) and waits until the venue holds it.
    void place_resting(const std::string& id) {
        place(id);
        ASSERT_TRUE(harness.cycle_until([&] {
            for (const auto& taken : harness.venue.orders()) {
                if (taken.client_oid == id) return true;
            }
            return false;
        })) << id
            << " never reached the venue";
    }

    // Places `id` while the venue takes orders without a word: carried out but neither answered
    // nor pushed, or (`lost`) not even carried out.
    void place_unanswered(const std::string& id, bool lost) {
        if (lost) {
            harness.venue.suppress_automatic_replies(true);
        } else {
            harness.venue.withhold_trading_replies(true);
            harness.venue.enable_order_stream(false);
        }
        place(id);
        wait_for_request("uta.order");
        // The request's switches are read as it is recorded when lost, and until the order is
        // kept (its reply and pushes dropped under the same lock) otherwise.
        if (!lost) {
            ASSERT_TRUE(harness.cycle_until([&] { return !venue_id_at_venue(id).empty(); }));
        }
        harness.venue.suppress_automatic_replies(false);
        harness.venue.withhold_trading_replies(false);
        harness.venue.enable_order_stream(true);
        EXPECT_EQ(venue_id_at_venue(id).empty(), lost);
        EXPECT_FALSE(heard_before(events::Broadcast_OrderAccepted::topic, id));
    }

    // The venue's id of the order `id`; empty when it holds none.
    std::string venue_id_at_venue(const std::string& id) {
        for (const auto& taken : harness.venue.orders()) {
            if (taken.client_oid == id) return taken.order_id;
        }
        return "";
    }

    // Ends the connection of `path` and keeps it down while `during` runs; then lets it back and
    // runs the clock on until it has logged in again. The clock stands still from that login on.
    void gap(const std::string& path, const std::function<void()>& during) {
        const std::size_t logins_before = logins(path);
        harness.venue.refuse_connections(path, true);
        harness.venue.drop_connections(path);
        ASSERT_TRUE(harness.cycle_until([&] { return !harness.adapter->operative.get(); }));
        during();
        harness.venue.refuse_connections(path, false);
        ASSERT_TRUE(harness.cycle_until([&] {
            if (logins(path) > logins_before) return true;
            // The refused attempts have spaced the next one out.
            if (venue_quiet()) harness.advance(500ms);
            return false;
        }));
    }

    std::size_t logins(const std::string& path) {
        std::size_t count = 0;
        while (harness.venue.wait_for_logins(path, count + 1, 0ms)) ++count;
        return count;
    }
};

}  // namespace tavro::test
