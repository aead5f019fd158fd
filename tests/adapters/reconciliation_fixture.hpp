#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"

namespace tavro::adapters::testing {

// What the tests of the order checks share: an adapter whose running step checks the orders with
// the test's answer, and one whose checks run on the order-check thread, held until released.
namespace reconciliation_events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;
using State = OrderProcessingState;

inline constexpr char NO_ACK[] = "There is no ACK to order from exchange";

inline VenueOrderRecord venue_record(OrderStatus status, const std::string& venue_id = "X9") {
    VenueOrderRecord venue_record;
    venue_record.external_order_id = ExternalOrderID(venue_id);
    venue_record.status = status;
    return venue_record;
}

// Answers that the venue knows none of the orders asked about.
inline OrderAnswers all_unknown(const std::vector<OrderQuery>& queries) {
    OrderAnswers answers;
    for (const auto& query : queries) answers.unknown.insert(query.internal_order_id.value);
    return answers;
}

// A venue whose running step checks the orders with `answer`, which sees every round of queries.
class Reconciliation : public ::testing::Test, public ServedAdapter {
protected:
    Reconciliation() {
        venue.venue_checks_orders = true;
        venue.operative.set(true);
        instrument = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                  ContractType::linear, "USDT");
        venue.instrument.store(instrument);
        {
            std::lock_guard lock(venue.instruments_mutex);
            venue.instruments.insert(instrument);
        }
        venue.running_step = [this](TestVenue& self) {
            self.check_orders([this](const std::vector<OrderQuery>& queries) {
                rounds.push_back(queries);
                return answer(queries);
            });
        };
    }

    std::shared_ptr<Order> place(const std::string& id) {
        client->send(
            test::ipn_frame(reconciliation_events::PlaceOrder::topic, placed_order_text(id)));
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline;) {
            if (auto order = venue.get_order(InternalOrderID(id), false)) {
                cycle();
                return order;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("the order never arrived");
    }

    // A placed order the venue acknowledged with `venue_id`.
    std::shared_ptr<Order> place_active(const std::string& id, const std::string& venue_id) {
        auto order = place(id);
        as_venue(order, [&](Order& accepted) {
            accepted.external_order_id = ExternalOrderID(venue_id);
            accepted.processing_state = State::accepted;
        });
        cycle();
        return order;
    }

    // The robot's CancelOrder (internal id, venue id, request id), once the venue has been handed
    // its request.
    void cancel(const std::vector<std::string>& command) {
        client->send(test::ipn_frame(reconciliation_events::CancelOrder::topic, items(command)));
        ASSERT_TRUE(
            test::eventually([&] { return test::cancellation_handed_over(venue, command[2]); }));
    }

    std::vector<std::string> cycle() {
        return during([&] { harness.cycle(); });
    }

    void as_venue(const std::shared_ptr<Order>& order, const std::function<void(Order&)>& change) {
        std::lock_guard lock(venue.orders_mutex);
        change(*order);
        order->changed = true;
    }

    // Every round answers that the venue holds the order `id` live at `price`.
    void answer_live(const std::string& id, const std::string& venue_id, double price) {
        answer = [=](const std::vector<OrderQuery>&) {
            OrderAnswers answers;
            answers.found[id] = venue_record(OrderStatus::live, venue_id);
            answers.found[id].price = price;
            return answers;
        };
    }

    std::string dump(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return order->dump();
    }

    Order copy(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return *order;
    }

    std::string frame(std::uint16_t topic, const std::vector<std::string>& parts) {
        return test::ipn_frame(topic, items(parts));
    }

    std::shared_ptr<Instrument> instrument;
    std::function<OrderAnswers(const std::vector<OrderQuery>&)> answer =
        [](const std::vector<OrderQuery>&) { return OrderAnswers{}; };
    std::vector<std::vector<OrderQuery>> rounds;
};

// The venue's queries run on the order-check thread: the worker goes on sending orders while a
// round waits for the venue.
class BackgroundCheck : public Reconciliation {
protected:
    BackgroundCheck() {
        venue.running_step = [this](TestVenue& self) {
            self.start_order_check([this](const std::vector<OrderQuery>& queries) {
                std::unique_lock lock(gate_mutex);
                ++asks;
                asking = true;
                gate_changed.notify_all();
                gate_changed.wait(lock, [this] { return released; });
                return answer(queries);
            });
        };
    }
    ~BackgroundCheck() override {
        release();
        venue.stop_order_checks();
    }

    void release() {
        std::lock_guard lock(gate_mutex);
        released = true;
        gate_changed.notify_all();
    }
    bool wait_until_asking() {
        std::unique_lock lock(gate_mutex);
        return gate_changed.wait_for(lock, WAIT, [this] { return asking; });
    }

    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool asking = false;
    bool released = false;
    int asks = 0;
};

}  // namespace tavro::adapters::testing
