#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapter_harness.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::testing {
namespace {

using State = OrderProcessingState;

std::shared_ptr<Order> order_with(const std::string& id, State state,
                                  std::chrono::system_clock::time_point updated) {
    auto order = std::make_shared<Order>();
    order->internal_order_id = InternalOrderID(id);
    order->processing_state = state;
    order->update_time = updated;
    return order;
}

std::vector<std::string> ids(Server& venue) {
    std::lock_guard lock(venue.orders_mutex);
    std::vector<std::string> found;
    for (const auto& order : venue.orders) found.push_back(order->internal_order_id.value);
    return found;
}

TEST(OrderRegistry, AddOrderRefusesADuplicateInternalIdAndKeepsTheRegistry) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    auto now = harness.clock.now();
    venue.add_order(order_with("A1", State::queued, now));
    try {
        // However old, an order that is not finished is tested for duplicates.
        venue.add_order(order_with("A1", State::active, now - std::chrono::hours(100)));
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "Order duplicate");
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::adapters::Server::add_order"});
    }
    EXPECT_EQ(ids(venue), std::vector<std::string>{"A1"});
}

TEST(OrderRegistry, AddOrderIgnoresOrdersFinishedMoreThan5400SecondsAgo) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    auto now = harness.clock.now();
    venue.add_order(order_with("A1", State::finished, now - std::chrono::seconds(5400)));
    // Ignored before the duplicate test, so no error either.
    venue.add_order(order_with("A1", State::finished,
                               now - std::chrono::seconds(5400) - std::chrono::nanoseconds(1)));
    venue.add_order(order_with("B1", State::finished,
                               now - std::chrono::seconds(5400) - std::chrono::nanoseconds(1)));
    EXPECT_EQ(ids(venue), std::vector<std::string>{"A1"});
}

TEST(OrderRegistry, LookupsReturnTheFirstMatchAndCreateOnlyWhenAsked) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    EXPECT_EQ(venue.get_order(InternalOrderID("A1"), false), nullptr);
    EXPECT_FALSE(venue.has_order(InternalOrderID("A1")));
    EXPECT_TRUE(ids(venue).empty());

    auto created = venue.get_order(InternalOrderID("A1"), true);
    EXPECT_EQ(venue.get_order(InternalOrderID("A1"), true), created);
    EXPECT_EQ(created->processing_state, State::none);
    EXPECT_TRUE(created->changed);

    auto first = venue.get_order(ExternalOrderID("X1"), true);
    auto second = venue.get_order(ExternalOrderID("X2"), true);
    EXPECT_EQ(first->external_order_id.value, "X1");
    EXPECT_EQ(first->internal_order_id.value, "");
    // Two orders without an internal id: the empty id finds the first of them.
    EXPECT_TRUE(venue.has_order(InternalOrderID("")));
    EXPECT_EQ(venue.get_order(InternalOrderID(""), false), first);
    EXPECT_TRUE(venue.has_order(ExternalOrderID("X2")));
    EXPECT_EQ(venue.get_order(ExternalOrderID("X2"), false), second);
    EXPECT_EQ(ids(venue), (std::vector<std::string>{"A1", "", ""}));

    // The venue's own list is apart from the registry.
    auto active = venue.get_active_order_by_id(ExternalOrderID("X1"), true);
    EXPECT_NE(active, first);
    EXPECT_EQ(venue.get_active_order_by_id(ExternalOrderID("X1"), false), active);
    EXPECT_EQ(venue.get_active_order_by_id(InternalOrderID("A1"), false), nullptr);
    EXPECT_EQ(venue.active_orders.size(), 1u);
}

// The first order with `id` in the registry's order, as a walk from the oldest finds it.
template <typename Id>
std::shared_ptr<Order> first_by_walk(Server& venue, const Id& id) {
    std::lock_guard lock(venue.orders_mutex);
    for (const auto& order : venue.orders) {
        if (order_id_of<Id>(*order) == id) return order;
    }
    return nullptr;
}

// After each step of a registry's life, every lookup finds what a walk from the oldest order
// finds: ids held twice, the empty id, ids given after registration, moved from one order to
// another, and orders purged or cleared.
TEST(OrderRegistry, LookupsFindWhatAWalkFromTheOldestOrderFinds) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = Server::WorkingThreadState::running;
    auto registered = [&](const std::string& id, const std::string& venue_id, State state) {
        auto order = order_with(id, state, harness.clock.now());
        order->external_order_id = ExternalOrderID(venue_id);
        order->changed = false;
        std::lock_guard lock(venue.orders_mutex);
        venue.orders.push_back(order);
        return order;
    };
    // As venue code changes an order: looked up and written under the registry's lock.
    auto venue_sets = [&](const auto& id, const std::string& venue_id) {
        std::lock_guard lock(venue.orders_mutex);
        venue.get_order(id, false)->external_order_id = ExternalOrderID(venue_id);
    };
    std::shared_ptr<Order> second_a1;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"two orders with one internal id, registered directly",
         [&] {
             registered("A1", "", State::finished);
             second_a1 = registered("A1", "X1", State::active);
         }},
        {"orders made by a lookup of either id",
         [&] {
             venue.get_order(InternalOrderID("B1"), true);
             venue.get_order(ExternalOrderID("X2"), true);
         }},
        {"an earlier order given a venue id a later one holds",
         [&] { venue_sets(InternalOrderID("A1"), "X2"); }},
        {"a venue id written by the holder that registered the order",
         [&] {
             std::lock_guard lock(venue.orders_mutex);
             second_a1->external_order_id = ExternalOrderID("X3");
         }},
        {"a cycle", [&] { harness.cycle(); }},
        {"a venue id moved from one order to another",
         [&] {
             venue_sets(ExternalOrderID("X2"), "");
             venue_sets(InternalOrderID("B1"), "X2");
         }},
        {"the first of two orders with one id purged",
         [&] {
             harness.clock.advance(std::chrono::seconds(6001));
             harness.cycle();
         }},
        {"the registry cleared and filled again",
         [&] {
             {
                 std::lock_guard lock(venue.orders_mutex);
                 venue.orders.clear();
             }
             registered("A1", "X3", State::finished);
             registered("A2", "X3", State::queued);
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        for (const char* id : {"", "A1", "A2", "B1", "Z"}) {
            const InternalOrderID internal(id);
            EXPECT_EQ(venue.get_order(internal, false).get(), first_by_walk(venue, internal).get())
                << id;
            EXPECT_EQ(venue.has_order(internal), first_by_walk(venue, internal) != nullptr) << id;
        }
        for (const char* id : {"", "X1", "X2", "X3", "Z"}) {
            const ExternalOrderID external(id);
            EXPECT_EQ(venue.get_order(external, false).get(), first_by_walk(venue, external).get())
                << id;
            EXPECT_EQ(venue.has_order(external), first_by_walk(venue, external) != nullptr) << id;
        }
        // The walk over the unfinished orders misses none of them, nor their order.
        std::lock_guard lock(venue.orders_mutex);
        std::vector<const Order*> unfinished_by_walk;
        for (const auto& order : venue.orders) {
            if (order->processing_state != State::finished) {
                unfinished_by_walk.push_back(order.get());
            }
        }
        std::vector<const Order*> unfinished_visited;
        venue.orders.each_unfinished([&](const std::shared_ptr<Order>& order) {
            if (order->processing_state != State::finished) {
                unfinished_visited.push_back(order.get());
            }
        });
        EXPECT_EQ(unfinished_visited, unfinished_by_walk);
    }
    EXPECT_EQ(ids(venue), (std::vector<std::string>{"A1", "A2"}));
}

// An order rejected for want of an answer is kept apart once the worker has let it go, until a
// change hands it to the worker again or the purge takes it; another ended order is not.
TEST(OrderRegistry, KeepsApartTheOrdersRejectedForWantOfAnAnswer) {
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.state = Server::WorkingThreadState::running;
    auto unanswered = order_with("U", State::finished, harness.clock.now());
    unanswered->status = OrderStatus::rejected;
    unanswered->rejection_reason = OrderRejectionReason::unavailable;
    unanswered->note = Server::NO_ACKNOWLEDGEMENT;
    auto filled = order_with("F", State::finished, harness.clock.now());
    filled->status = OrderStatus::filled;
    {
        std::lock_guard lock(venue.orders_mutex);
        venue.orders.push_back(unanswered);
        venue.orders.push_back(filled);
    }
    auto apart = [&] {
        std::lock_guard lock(venue.orders_mutex);
        std::vector<std::string> found;
        venue.orders.each_kept_apart([&](const std::shared_ptr<Order>& order) {
            found.push_back(order->internal_order_id.value);
        });
        return found;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> kept{"U"};
    EXPECT_EQ(apart(), none);
    harness.cycle();
    EXPECT_EQ(apart(), kept);
    {
        std::lock_guard lock(venue.orders_mutex);
        venue.orders.touch(*unanswered);
    }
    EXPECT_EQ(apart(), none);
    harness.cycle();
    EXPECT_EQ(apart(), kept);
    harness.clock.advance(std::chrono::seconds(6001));
    harness.cycle();
    EXPECT_EQ(apart(), none);
    EXPECT_TRUE(ids(venue).empty());
}

// Several hundred orders go through the worker's cycles while a venue connection thread accepts,
// fills and cancels them, as venue frame handlers do: every change under the registry's lock.
TEST(OrderRegistry, OrdersSteppedByTheWorkerWhileAVenueThreadUpdatesThem) {
    constexpr int ORDERS = 400;
    AdapterHarness harness;
    auto& venue = *harness.venue;
    venue.operative.set(true);
    venue.instrument.store(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                        ContractType::linear, "USDT"));
    venue.tick_size.set(0.1);
    venue.moving_enabled.set(true);
    {
        std::lock_guard lock(venue.orderbook_mutex);
        venue.orderbook.asks[101] = {101, 1, 1};
        venue.orderbook.bids[100.5] = {100.5, 1, 1};
    }
    for (int i = 0; i < ORDERS; ++i) {
        auto order = order_with("O" + std::to_string(i), State::queued, harness.clock.now());
        order->type = OrderType::limit;
        order->side = i % 2 ? OrderSide::buy : OrderSide::sell;
        order->price = Server::AssetAmount(100);
        venue.add_order(order);
    }
    venue.run();

    std::atomic<bool> done{false};
    std::thread connection([&] {
        // A worker that stops serving the orders fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int finished = 0;
        while (finished < ORDERS && std::chrono::steady_clock::now() < deadline) {
            finished = 0;
            for (int i = 0; i < ORDERS; ++i) {
                std::lock_guard lock(venue.orders_mutex);
                auto order = venue.get_order(InternalOrderID("O" + std::to_string(i)), false);
                switch (order->processing_state) {
                    case State::sent:
                        order->external_order_id = ExternalOrderID("X" + std::to_string(i));
                        order->processing_state = State::accepted;
                        order->changed = true;
                        break;
                    case State::active:
                        if (i % 3 == 0) {
                            order->processing_state = State::filled;
                            order->changed = true;
                        } else {
                            order->mark_cancelled(Server::ContractQuantity(0),
                                                  Server::AssetAmount(), MarketRole{0},
                                                  Server::AssetAmount(), Server::AssetAmount(),
                                                  OrderCancellationReason::user_request, "");
                        }
                        break;
                    case State::finished:
                        ++finished;
                        break;
                    default:
                        break;
                }
            }
            std::this_thread::yield();
        }
        done = finished == ORDERS;
    });
    connection.join();
    venue.stop();

    EXPECT_TRUE(done);
    std::lock_guard lock(venue.orders_mutex);
    EXPECT_EQ(venue.orders.size(), static_cast<std::size_t>(ORDERS));
    for (const auto& order : venue.orders) {
        EXPECT_EQ(order->processing_state, State::finished);
        EXPECT_FALSE(order->changed);
    }
    EXPECT_EQ(venue.log.count("place_order_proc"), static_cast<std::size_t>(ORDERS));
}

}  // namespace
}  // namespace tavro::adapters::testing
