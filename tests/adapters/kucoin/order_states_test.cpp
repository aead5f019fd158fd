// Every order status and type the unified account documents, read by the order stream and by the
// order queries alike, and the venue's refusal of a placement, against an order in each state
// the registry keeps: what becomes of the order and what the robot hears.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/kucoin/trading_replies.hpp"
#include "adapters/server.hpp"
#include "order_fixture.hpp"
#include "support/kucoin_venue_records.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using adapters::Server;
using Processing = OrderProcessingState;

// A record of the venue: the status code "os" (or "status") with an order type, the event that
// made it, what was filled of 2, and the venue's cancellation reason.
struct VenueState {
    const char* name;
    int code;
    const char* order_type;
    const char* time_in_force;
    bool post_only;
    const char* event;
    const char* filled;
    const char* reason;
};

const VenueState STATES[] = {
    {"NotYetInTheBook", 1, "LIMIT", "GTC", false, "OPEN", "0", ""},
    {"Open", 2, "LIMIT", "GTC", true, "OPEN", "0", ""},
    {"PartlyFilled", 4, "LIMIT", "IOC", false, "MATCH", "1", ""},
    {"Filled", 3, "MARKET", "GTC", false, "FILLED", "2", ""},
    {"CancelledPostOnly", 5, "LIMIT", "GTC", true, "CANCELED", "0", "POST_ONLY"},
    {"CancelledByTheUser", 5, "LIMIT", "FOK", false, "CANCELED", "0", "USER"},
    {"CancelledAfterAPartialFill", 6, "MARKET", "GTC", false, "CANCELED", "1", "IOC"},
};

// The venue's message refusing a placement.
const std::string REFUSAL = "Balance insufficient";

// The registry's order before the venue's word.
enum class Before { sent, accepted, rejected_unanswered, filled };

const std::map<Before, const char*> BEFORE_NAMES = {{Before::sent, "Sent"},
                                                    {Before::accepted, "Accepted"},
                                                    {Before::rejected_unanswered, "Unanswered"},
                                                    {Before::filled, "Filled"}};

// What the robot hears of the order, and where the order ends.
struct Outcome {
    OrderStatus status;
    int accepted;
    int rejected;
    int cancelled;
    std::string note;
};

// One reading for every record, whichever road it came by: an order the venue ended is ended
// (an order still waiting for its answer, or rejected for want of it, accepted first), an order
// it shows is live, an order ended before stays so.
Outcome expected(const VenueState& state, Before before) {
    if (before == Before::filled) return {OrderStatus::filled, 0, 0, 0, ""};
    const int accepted = before == Before::accepted ? 0 : 1;
    if (state.code == 3) return {OrderStatus::filled, accepted, 0, 0, ""};
    if (state.code == 5 || state.code == 6) {
        const std::string reason = state.reason;
        const std::string note =
            reason == "POST_ONLY"
                ? "Post-only order would have been filled and was canceled instead"
            : reason == "USER" ? "You have canceled the order"
                               : "Unspecified reason";
        return {OrderStatus::cancelled, accepted, 0, 1, note};
    }
    return {OrderStatus::live, accepted, 0, 0, ""};
}

// The venue's refusal of the placement: one rejection of an order still waiting for its answer,
// none more of one rejected already; an order accepted since is cancelled with the refusal.
Outcome expected_of_refusal(Before before) {
    switch (before) {
        case Before::sent:
            return {OrderStatus::rejected, 0, 1, 0, REFUSAL};
        case Before::accepted:
            return {OrderStatus::cancelled, 0, 0, 1, REFUSAL};
        case Before::rejected_unanswered:
            return {OrderStatus::rejected, 0, 0, 0, Server::NO_ACKNOWLEDGEMENT};
        case Before::filled:
            break;
    }
    return {OrderStatus::filled, 0, 0, 0, ""};
}

class KuCoinOrderStates : public KuCoinOrderTest {
protected:
    // The order `id` in the registry as `before` leaves it; its venue id "V-<id>" once accepted.
    void register_order(const std::string& id, Before before) {
        const bool answered = before == Before::accepted || before == Before::filled;
        const auto order =
            add_order(*harness.adapter, id, answered ? Processing::active : Processing::sent,
                      answered ? "V-" + id : "", XBT_LINEAR, harness.now());
        std::lock_guard lock(harness.adapter->orders_mutex);
        if (before == Before::rejected_unanswered) {
            order->status = OrderStatus::rejected;
            order->processing_state = Processing::finished;
            order->rejection_reason = OrderRejectionReason::unavailable;
            order->note = Server::NO_ACKNOWLEDGEMENT;
        } else if (before == Before::filled) {
            order->status = OrderStatus::filled;
            order->processing_state = Processing::finished;
        }
        // An ended order stays in the registry for a while after its last change.
        order->update_time = harness.now();
    }

    static KuCoinOrderEvent record_of(const std::string& id, const VenueState& state,
                                      std::int64_t time) {
        KuCoinOrderEvent record;
        record.event = state.event;
        record.created = record.updated = time;
        record.client_oid = id;
        record.order_id = "V-" + id;
        record.size = "2";
        record.price = std::string(state.order_type) == "MARKET" ? "" : "2500.5";
        record.filled_size = state.filled;
        record.average_price = std::string(state.filled) == "0" ? "0" : "2500.5";
        record.order_type = state.order_type;
        record.time_in_force = state.time_in_force;
        record.post_only = state.post_only;
        record.status = state.code;
        record.cancel_reason = state.reason;
        return record;
    }

    // How many frames of `topic` among `frames` are of the order `id`.
    static int count_of(const std::vector<std::string>& frames, std::uint16_t topic,
                        const std::string& id) {
        int found = 0;
        for (const auto& payload : payloads(frames, topic)) {
            found += payload.rfind(id + ipn::ITEM_SEPARATOR, 0) == 0;
        }
        return found;
    }

    void expect(const std::vector<std::string>& frames, const std::string& id,
                const Outcome& outcome) {
        SCOPED_TRACE(id);
        const auto ended = order(id);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->status, outcome.status);
        EXPECT_EQ(count_of(frames, events::Broadcast_OrderAccepted::topic, id), outcome.accepted);
        EXPECT_EQ(count_of(frames, events::Broadcast_OrderRejected::topic, id), outcome.rejected);
        EXPECT_EQ(count_of(frames, events::Broadcast_OrderCancelled::topic, id), outcome.cancelled);
        if (!outcome.note.empty()) EXPECT_EQ(ended->note, outcome.note);
    }
};

TEST_F(KuCoinOrderStates, EveryDocumentedStateReadsAlikeByPushAndByQuery) {
    const std::int64_t time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(harness.now().time_since_epoch())
            .count();
    const auto id_of = [](char road, const VenueState& state, Before before) {
        return std::string(1, road) + state.name + BEFORE_NAMES.at(before);
    };
    nlohmann::ordered_json open = nlohmann::ordered_json::array();
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const VenueState& state : STATES) {
        for (const auto& [before, name] : BEFORE_NAMES) {
            register_order(id_of('P', state, before), before);
            const std::string queried = id_of('Q', state, before);
            register_order(queried, before);
            const bool live = state.code == 1 || state.code == 2 || state.code == 4;
            (live ? open : history).push_back(order_rest_record(record_of(queried, state, time)));
        }
    }
    for (const auto& [before, name] : BEFORE_NAMES) {
        register_order(std::string("Refused") + name, before);
    }
    harness.venue.set_open_orders(open);
    harness.venue.set_order_history(history);

    const auto frames = markers.frames_during(*harness.adapter, *client, [&] {
        harness.adapter->reconcile_orders_after_login(
            adapters::Server::ReconciledConnection::order_requests);
        harness.adapter->check_orders([&](const std::vector<adapters::OrderQuery>& queries) {
            return harness.adapter->ask_orders(queries);
        });
        for (const VenueState& state : STATES) {
            for (const auto& [before, name] : BEFORE_NAMES) {
                ASSERT_EQ(harness.venue.push_order_event(
                              record_of(id_of('P', state, before), state, time)),
                          1u);
            }
        }
        // The frames of one connection are handled in order: once this one is, all are.
        ASSERT_EQ(harness.venue.push_order_event(record_of("Marker", STATES[1], time)), 1u);
        ASSERT_TRUE(eventually([&] { return order("Marker").has_value(); }));
        for (const auto& [before, name] : BEFORE_NAMES) {
            adapters::kucoin::TradingReply refusal;
            refusal.id = std::string("Refused") + name;
            refusal.message = REFUSAL;
            harness.adapter->answer_trading_reply(refusal);
        }
        harness.cycle(3);
    });

    for (const VenueState& state : STATES) {
        for (const auto& [before, name] : BEFORE_NAMES) {
            SCOPED_TRACE(std::string(state.name) + " of an order " + name);
            expect(frames, id_of('P', state, before), expected(state, before));
            expect(frames, id_of('Q', state, before), expected(state, before));
        }
    }
    for (const auto& [before, name] : BEFORE_NAMES) {
        expect(frames, std::string("Refused") + name, expected_of_refusal(before));
    }
}

}  // namespace
}  // namespace tavro::test
