#include "support/adapter_orders.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {

namespace {

// The limit buy of 2 at 2500.5 that the tests start from.
void fill_test_order(Order& order, const std::string& id, const std::string& instrument_id) {
    order.internal_order_id.value = id;
    order.instrument_id = instrument_id;
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 2;
    order.price.value = 2500.5;
}

}  // namespace

std::shared_ptr<Instrument> add_instrument(adapters::Server& adapter, const std::string& ticker,
                                           std::uint32_t code, ContractType type) {
    auto instrument = std::make_shared<Instrument>(
        ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.01, 1, type, "USD");
    instrument->instrument_code = code;
    std::lock_guard lock(adapter.instruments_mutex);
    adapter.instruments.insert(instrument);
    return instrument;
}

std::shared_ptr<Order> add_order(adapters::Server& adapter, const std::string& id,
                                 OrderProcessingState state, const std::string& venue_id,
                                 const std::string& instrument_id,
                                 std::chrono::system_clock::time_point sent_time) {
    auto order = std::make_shared<Order>();
    fill_test_order(*order, id, instrument_id);
    order->external_order_id.value = venue_id;
    order->processing_state = state;
    order->sent_time = sent_time;
    std::lock_guard lock(adapter.orders_mutex);
    adapter.orders.push_back(order);
    return order;
}

std::shared_ptr<Order> add_active_order(adapters::Server& adapter, const std::string& venue_id,
                                        const std::string& client_id,
                                        const std::string& instrument_id) {
    std::lock_guard lock(adapter.active_orders_mutex);
    auto order = adapter.get_active_order_by_id(ExternalOrderID(venue_id), true);
    order->internal_order_id.value = client_id;
    order->instrument_id = instrument_id;
    return order;
}

void place_order(adapters::Server& adapter, const std::string& id, const std::string& instrument_id,
                 const std::function<void(Order&)>& change) {
    Order order;
    fill_test_order(order, id, instrument_id);
    if (change) change(order);
    adapter.on_place_order(
        nullptr, nullptr,
        std::make_shared<ipn::RawEvent>(ipn::adapters::PlaceOrder::topic, order.dump()));
}

void place_order_priced(adapters::Server& adapter, const std::string& id,
                        const std::string& instrument_id, const std::string& price_text) {
    Order order;
    fill_test_order(order, id, instrument_id);
    nlohmann::json record = nlohmann::json::parse(order.dump());
    record[4] = price_text;
    adapter.on_place_order(
        nullptr, nullptr,
        std::make_shared<ipn::RawEvent>(ipn::adapters::PlaceOrder::topic, record.dump()));
}

void cancel_order(adapters::Server& adapter, const std::string& id, const std::string& request) {
    adapter.on_cancel_order(nullptr, nullptr,
                            std::make_shared<ipn::RawEvent>(ipn::adapters::CancelOrder::topic,
                                                            ipn::join_items({id, "", request})));
}

std::size_t waiting_cancellations(adapters::Server& adapter) {
    std::lock_guard lock(adapter.orders_mutex);
    return adapter.waiting_cancellations.size();
}

bool cancellation_handed_over(adapters::Server& adapter, const std::string& request) {
    std::lock_guard lock(adapter.cancellation_requests_mutex);
    return std::any_of(adapter.cancellation_requests.begin(), adapter.cancellation_requests.end(),
                       [&](const auto& pending) {
                           return pending.request.text == request && pending.handed_over;
                       });
}

std::string limit_order_frame(const std::string& id, const std::string& instrument_id,
                              OrderSide side, double quantity, double price) {
    Order order;
    fill_test_order(order, id, instrument_id);
    order.side = side;
    order.quantity.value = quantity;
    order.price.value = price;
    return ipn_frame(ipn::adapters::PlaceOrder::topic, order.dump());
}

}  // namespace tavro::test
