#include "order_road_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "adapters/okx/okx_json.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::adapters::okx::order_testing {

namespace {

std::string payload_of(const std::string& frame) {
    const auto separator = frame.find('\x1C');
    return separator == std::string::npos ? "" : frame.substr(separator + 1);
}

bool holds_op(const std::string& text, const std::string& op) {
    return text.find("\"op\":\"" + op + "\"") != std::string::npos;
}

}  // namespace

std::string items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

OrderRoad::OrderRoad() : venue(certificate) {
    folder = test::make_temporary_folder("okx-orders-");
    const test::OkxCredentials& credentials = venue.credentials();
    nlohmann::json registry_json{
        {"EG_rest_api", venue.rest_address()},
        {"EG_websocket_public_api", venue.public_address()},
        {"EG_websocket_private_api", venue.private_address()},
        {"api_key", credentials.api_key},
        {"api_secret", credentials.api_secret},
        {"api_passphrase", credentials.api_passphrase},
        {"ticker", "ETH-USD-SWAP:linear"},
        {"channel", "books5"},
    };
    std::ofstream(folder / "configuration.json") << registry_json.dump();
    const std::uint16_t port = test::free_port();
    adapter = std::make_unique<OkxServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    adapter->time_source = [this] { return clock.now(); };
    adapter->public_api_client.verbose = false;
    adapter->private_api_client.verbose = false;
    swap = add_instrument("ETH-USD-SWAP", 10459);
    adapter->instrument.store(swap);
    adapter->ipn_server->run();
    // The venue steps stay off: a test runs the polls it means to.
    adapter->delay_adapter_automaton(std::chrono::hours(24 * 365),
                                     Server::WorkingThreadState::running);
    client = std::make_unique<test::IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; });
    client->send(test::ipn_frame(2));
    if (!client->wait_for_topic(ipn::adapters::Broadcast_ExchangeOperative::topic)) {
        throw std::runtime_error("the IPN client received no snapshot");
    }
}

OrderRoad::~OrderRoad() {
    client.reset();
    adapter->private_api_client.disconnect("test over");
    adapter->public_api_client.disconnect("test over");
    adapter->private_api_client.wait_for_ready();
    adapter->public_api_client.wait_for_ready();
    adapter->ipn_server->stop();
    adapter.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::shared_ptr<Instrument> OrderRoad::add_instrument(const std::string& ticker, std::uint32_t code,
                                                      ContractType type) {
    auto instrument = std::make_shared<Instrument>(
        ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.01, 1, type, "USD");
    instrument->instrument_code = code;
    std::lock_guard lock(adapter->instruments_mutex);
    adapter->instruments.insert(instrument);
    return instrument;
}

void OrderRoad::connect() {
    adapter->private_api_client.connect();
    adapter->public_api_client.connect();
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!adapter->operative.get()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the adapter never became operative");
        }
        std::this_thread::sleep_for(2ms);
    }
}

void OrderRoad::pretend_logged_in() {
    adapter->private_api_client.state = 3;
    adapter->private_connection.logged_in();
    adapter->operative.set(true);
}

void OrderRoad::cycle() { adapter->worker_cycle(); }

std::shared_ptr<Order> OrderRoad::add_order(const std::string& id, OrderProcessingState state,
                                            const std::string& venue_id,
                                            const std::string& instrument_id) {
    auto order = std::make_shared<Order>();
    order->internal_order_id.value = id;
    order->external_order_id.value = venue_id;
    order->instrument_id = instrument_id;
    order->type = OrderType::limit;
    order->side = OrderSide::buy;
    order->quantity.value = 2;
    order->price.value = 2500.5;
    order->processing_state = state;
    order->sent_time = clock.now();
    std::lock_guard lock(adapter->orders_mutex);
    adapter->orders.push_back(order);
    return order;
}

std::shared_ptr<Order> OrderRoad::add_active_order(const std::string& venue_id,
                                                   const std::string& client_id,
                                                   const std::string& instrument_id) {
    std::lock_guard lock(adapter->active_orders_mutex);
    auto order = adapter->get_active_order_by_id(ExternalOrderID(venue_id), true);
    order->internal_order_id.value = client_id;
    order->instrument_id = instrument_id;
    return order;
}

void OrderRoad::place(const std::string& id, const std::function<void(Order&)>& change) {
    Order order;
    order.internal_order_id.value = id;
    order.instrument_id = swap->id;
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 2;
    order.price.value = 2500.5;
    if (change) change(order);
    adapter->on_place_order(
        nullptr, nullptr,
        std::make_shared<ipn::RawEvent>(ipn::adapters::PlaceOrder::topic, order.dump()));
}

void OrderRoad::deliver(Handler handler, const std::string& text) {
    Frame frame(text);
    frame.document = frame.parser.iterate(frame.copy);
    // The dispatcher has looked these up before it hands the frame on.
    for (const char* key : {"event", "code", "id", "data"}) {
        (void)frame.document.find_field_unordered(key).error();
    }
    switch (handler) {
        case Handler::order_reply:
            adapter->handle_order_reply(frame);
            break;
        case Handler::amend_reply:
            adapter->handle_amend_order_reply(frame);
            break;
        case Handler::cancel_reply:
            adapter->handle_cancel_order_reply(frame);
            break;
        case Handler::orders_push:
            frame.data = frame.document.find_field_unordered("data").get_array();
            adapter->handle_orders(frame);
            break;
    }
}

std::vector<std::string> OrderRoad::broadcasts(std::uint16_t topic,
                                               const std::function<void()>& action) {
    // Frames broadcast before the action may still be on their way: count from a marker.
    auto mark = [&] {
        const std::string text = "order road marker " + std::to_string(++markers);
        adapter->notify_journal_message(text);
        const std::string frame =
            test::ipn_frame(ipn::adapters::Broadcast_JournalRecord::topic, items({text, "0"}));
        if (!client->wait_for([&frame](const std::string& each) { return each == frame; })) {
            throw std::runtime_error("the marker never arrived");
        }
        return frame;
    };
    const std::string start = mark();
    action();
    const std::string end = mark();
    const auto frames = client->frames();
    auto first = std::find(frames.begin(), frames.end(), start);
    if (first != frames.end()) ++first;
    const auto last = std::find(first, frames.end(), end);
    std::vector<std::string> payloads;
    for (auto it = first; it != last; ++it) {
        if (test::has_topic(*it, topic)) payloads.push_back(payload_of(*it));
    }
    return payloads;
}

std::vector<std::string> OrderRoad::requests(const std::string& op) const {
    std::vector<std::string> texts;
    for (const auto& frame : venue.frames("/ws/v5/private")) {
        if (holds_op(frame.text, op)) texts.push_back(frame.text);
    }
    return texts;
}

std::string OrderRoad::wait_for_request(const std::string& op, std::size_t skip) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    for (;;) {
        const auto texts = requests(op);
        if (texts.size() > skip) return texts[skip];
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the venue received no \"" + op + "\" request");
        }
        std::this_thread::sleep_for(2ms);
    }
}

}  // namespace tavro::adapters::okx::order_testing
