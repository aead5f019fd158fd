#include "okx/okx_fuzz_adapter.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/console.hpp"

namespace tavro::fuzz::okx {

namespace {

using adapters::OkxServer;

// A port nothing listens on: the login's fee-rate poll fails at once, on loopback, and without
// TLS, whose set-up would cost more than the frame.
constexpr const char* CLOSED_REST = "http://127.0.0.1:1";
constexpr const char* CLOSED_SOCKET = "wss://127.0.0.1:1/ws";
constexpr std::size_t LOCK_PROBE_SPACING = 64;

std::shared_ptr<Instrument> make_instrument(const std::string& ticker, ContractType type,
                                            const std::string& family) {
    auto instrument = std::make_shared<Instrument>(
        ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.1, 1, type, "BTC");
    instrument->instrument_family = family;
    instrument->instrument_type = type == ContractType::spot ? "SPOT" : "SWAP";
    instrument->contract_value = 100;
    return instrument;
}

class Instance {
public:
    Instance()
        : folder(std::filesystem::temp_directory_path() /
                 ("tavro-fuzz-okx-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder);
        const nlohmann::json settings = {{"ticker", std::string(SWAP_TICKER) + ":inverse"},
                                         {"EG_rest_api", CLOSED_REST},
                                         {"EG_websocket_public_api", CLOSED_SOCKET},
                                         {"EG_websocket_private_api", CLOSED_SOCKET}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        {
            std::lock_guard lock(console::stdout_mtx);
            std::cout.rdbuf(nullptr);
        }
        server = std::make_unique<OkxServer>(
            1, std::make_shared<JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<InstanceConfiguration>(), (folder / "none.pem").string(),
            (folder / "none.key").string());
        server->public_api_client.verbose = false;
        server->private_api_client.verbose = false;
        server->rest_connect_timeout = std::chrono::milliseconds(100);
        server->rest_total_timeout = std::chrono::milliseconds(100);
        auto swap = make_instrument(SWAP_TICKER, ContractType::inverse, "BTC-USD");
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(swap);
            server->instruments.insert(make_instrument("BTC-USDT", ContractType::spot, ""));
        }
        server->instrument.store(swap);
    }

    ~Instance() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;
    std::unique_ptr<OkxServer> server;
};

bool finite_or_unset_amount(const auto& field) { return finite_or_unset(field.get().value); }

void check_book(const Orderbook& book) {
    for (const auto& [price, level] : book.asks) {
        require(price == level.price, "an ask level sits under another price");
        require(is_book_amount(level.price) && is_book_amount(level.size),
                "an ask level holds a negative or non-finite number");
    }
    for (const auto& [price, level] : book.bids) {
        require(price == level.price, "a bid level sits under another price");
        require(is_book_amount(level.price) && is_book_amount(level.size),
                "a bid level holds a negative or non-finite number");
    }
}

void check_order(const Order& order) {
    for (const double figure : {order.quantity.value, order.price.value, order.average_price.value,
                                order.filled_quantity.value, order.fee.value, order.pnl.value}) {
        require(finite_or_unset(figure), "an order holds an infinite figure");
    }
}

}  // namespace

OkxServer& adapter() {
    static Instance instance;
    return *instance.server;
}

void reset_orders(OkxServer& server) {
    std::lock_guard lock(server.orders_mutex);
    server.orders.clear();
    for (const char* id : ORDER_IDS) {
        auto order = std::make_shared<Order>();
        order->internal_order_id.value = id;
        order->instrument_id = std::string(SWAP_TICKER) + ":inverse";
        order->type = OrderType::limit;
        order->side = OrderSide::buy;
        order->quantity.value = 2;
        order->price.value = 2500.5;
        order->processing_state = OrderProcessingState::active;
        server.orders.push_back(order);
    }
}

void check_state(OkxServer& server) {
    // A lock left held stays held, so a probe now and then finds it; each probe waits for
    // another thread, which on a busy machine costs more than many frames.
    static LockProbe probe;
    static std::size_t checks = 0;
    if (checks++ % LOCK_PROBE_SPACING == 0) {
        require(
            probe.all_free(server.orderbook_mutex, server.orders_mutex, server.active_orders_mutex,
                           server.account_maps_mutex, server.wallets.mutex,
                           server.equity_marks.mutex, server.instruments_mutex),
            "a lock is still held after a frame");
    }
    {
        std::lock_guard lock(server.orderbook_mutex);
        check_book(server.orderbook);
    }
    for (const double field :
         {server.index_price.get(), server.last_price.get(), server.mark_price.get(),
          server.max_price.get(), server.min_price.get(), server.opened_pos_qty.get(),
          server.leverage.get()}) {
        require(finite_or_unset(field), "a price field holds an infinity");
    }
    // The margin health of a zero margin ratio is minus infinity by definition; every other
    // account figure is a venue number or a sum of two.
    require(
        finite_or_unset_amount(server.first_funding_rate) &&
            finite_or_unset_amount(server.second_funding_rate) &&
            finite_or_unset_amount(server.position) && finite_or_unset_amount(server.entry_price) &&
            finite_or_unset_amount(server.liquidation_price) &&
            finite_or_unset_amount(server.upl_mark) && finite_or_unset_amount(server.eq_mark) &&
            finite_or_unset_amount(server.avl) && finite_or_unset_amount(server.wallet) &&
            finite_or_unset_amount(server.withdrawable_margin) &&
            finite_or_unset_amount(server.margin_ratio) &&
            finite_or_unset_amount(server.frozen_margin) &&
            finite_or_unset_amount(server.adjusted_equity) &&
            finite_or_unset_amount(server.free_margin) &&
            finite_or_unset_amount(server.locked_margin) &&
            finite_or_unset_amount(server.fee_maker) && finite_or_unset_amount(server.fee_taker),
        "an account, position or funding field holds an infinity");
    {
        std::lock_guard lock(server.account_maps_mutex);
        for (const auto* map : {&server.avls, &server.upl_marks}) {
            for (const auto& [coin, amount] : *map) {
                require(finite_or_unset(amount.value), "a per-coin amount holds an infinity");
            }
        }
    }
    // Taken without the guard of acquire, whose release would broadcast the map.
    for (auto* field : {&server.wallets, &server.equity_marks}) {
        std::lock_guard lock(field->mutex);
        for (const auto& [coin, amount] : field->values) {
            require(finite_or_unset(amount.value), "a per-coin map holds an infinity");
        }
    }
    std::lock_guard lock(server.orders_mutex);
    for (const auto& order : server.orders) check_order(*order);
}

}  // namespace tavro::fuzz::okx
