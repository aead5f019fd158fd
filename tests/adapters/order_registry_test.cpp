#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
