#include "order_road_fixture.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "adapters/okx/okx_json.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"
#include "okx_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/temporary_folder.hpp"

namespace tavro::adapters::okx::order_testing {

namespace {

bool holds_op(const std::string& text, const std::string& op) {
    return text.find("\"op\":\"" + op + "\"") != std::string::npos;
}

}  // namespace

std::string items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

OrderRoad::OrderRoad() : venue(certificate) {
    folder = test::make_temporary_folder("okx-orders-");
    nlohmann::json settings = test::okx_settings(venue);
    settings["ticker"] = "ETH-USD-SWAP:linear";
    settings["channel"] = "books5";
    std::ofstream(folder / "configuration.json") << settings.dump();
    const std::uint16_t port = test::free_port();
    adapter = std::make_unique<OkxServer>(
        port, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
        std::make_shared<InstanceConfiguration>(), certificate.certificate_chain_file(),
        certificate.private_key_file());
    adapter->time_source = [this] { return clock.now(); };
    adapter->public_api_client.verbose = false;
    adapter->private_api_client.verbose = false;
    swap = add_instrument("ETH-USD-SWAP", 10459);
    swap->instrument_type = "SWAP";
    adapter->instrument.store(swap);
    adapter->ipn_server->run();
    // The venue steps stay off: a test runs the polls it means to.
    adapter->delay_adapter_automaton(std::chrono::hours(24 * 365),
                                     Server::WorkingThreadState::running);
    client = test::ready_ipn_client(port);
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
    return test::add_instrument(*adapter, ticker, code, type);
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

void OrderRoad::check_orders() { adapter->check_venue_orders(); }

void OrderRoad::venue_knows_no_orders() {
    venue.reply("/api/v5/trade/orders-pending", "[]");
    venue.reply("/api/v5/trade/orders-history", "[]");
    venue.reply_error("/api/v5/trade/order", "51603", "Order does not exist");
}

void OrderRoad::ask_until_rejected() {
    venue_knows_no_orders();
    clock.advance(60s);
    cycle();
    for (int answer = 0; answer < 3; ++answer) {
        if (answer > 0) clock.advance(2s);
        check_orders();
    }
}

std::size_t OrderRoad::rest_requests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : venue.requests()) count += request.path == path ? 1 : 0;
    return count;
}

std::shared_ptr<Order> OrderRoad::add_order(const std::string& id, OrderProcessingState state,
                                            const std::string& venue_id,
                                            const std::string& instrument_id) {
    return test::add_order(*adapter, id, state, venue_id, instrument_id, clock.now());
}

std::shared_ptr<Order> OrderRoad::add_active_order(const std::string& venue_id,
                                                   const std::string& client_id,
                                                   const std::string& instrument_id) {
    return test::add_active_order(*adapter, venue_id, client_id, instrument_id);
}

void OrderRoad::place(const std::string& id, const std::function<void(Order&)>& change) {
    test::place_order(*adapter, id, swap->id, change);
}

void OrderRoad::deliver(Handler handler, const std::string& text) {
    Frame frame(text);
    frame.require_opened();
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

std::vector<std::string> OrderRoad::frames_during(const std::function<void()>& action) {
    return markers.frames_during(*adapter, *client, action);
}

std::vector<std::string> OrderRoad::broadcasts(std::uint16_t topic,
                                               const std::function<void()>& action) {
    return test::payloads(markers.frames_during(*adapter, *client, action), topic);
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
