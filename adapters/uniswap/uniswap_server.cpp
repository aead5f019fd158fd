#include "adapters/uniswap/uniswap_server.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "foundation/instrument.hpp"

namespace tavro::adapters {

namespace {

// The label of a wallet address: its first five characters, "..." and its last five.
std::string wallet_label(const std::string& wallet) {
    if (wallet.size() < 5) {
        throw std::out_of_range("The \"wallet\" \"" + wallet +
                                "\" is shorter than five characters");
    }
    return wallet.substr(0, 5) + "..." + wallet.substr(wallet.size() - 5);
}

// The registry's text under `key` when the registry is an object holding it; a value that is
// not a text throws the JSON library's type error.
std::optional<std::string> present_text(JsonRegistry& registry, const char* key) {
    return registry.with_data([key](const nlohmann::json& data) -> std::optional<std::string> {
        if (data.is_object() && data.contains(key)) return data.at(key).get<std::string>();
        return std::nullopt;
    });
}

}  // namespace

UniswapServer::UniswapServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                             std::shared_ptr<InstanceConfiguration> configuration,
                             const std::string& certificate_chain_file,
                             const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file) {
    exchange.set(Exchange::uniswap);
    // Every order is refused: a cancellation goes to the venue, which answers it, at once.
    venue_places_orders = false;
    {
        std::lock_guard lock(instruments_mutex);
        instruments.insert(std::make_shared<Instrument>(POOL_INSTRUMENT_ID, "WETH-USDC", 1e-16,
                                                        1e-16, ContractType::pool, "WETH"));
    }
    set_instrument(this->registry->get_string("ticker", POOL_INSTRUMENT_ID));

    if (const auto account = present_text(*this->registry, "symbol_account")) {
        exchange_account.set(*account);
    } else if (const auto wallet = present_text(*this->registry, "wallet")) {
        exchange_account.set(wallet_label(*wallet));
    }
}

UniswapServer::~UniswapServer() {
    ending = true;
    std::unique_lock lock(lifetime_mutex);
    lifetime_changed.notify_all();
    lifetime_changed.wait(lock, [this] { return running_threads == 0; });
}

void UniswapServer::move_order_proc(const std::string&, const AssetAmount&, const std::string&) {}

void UniswapServer::worker_thread_startup_proc() {
    // Detached, as the task threads: the process may end while a poll is under way.
    if (!wallet_fetcher_started) {
        start_thread([this] { wallet_fetcher_loop(); },
                     "tavro::adapters::UniswapServer::wallet_fetcher_thread");
        wallet_fetcher_started = true;
    }
    connected.set(true);
    state = WorkingThreadState::running;
}

void UniswapServer::worker_thread_running_proc() {}

void UniswapServer::worker_thread_shutdown_proc() {
    connected.set(false);
    state = WorkingThreadState::stopped;
    // The fetcher ends at its next look at the state; a poll under way runs to its end.
    lifetime_changed.notify_all();
}

// The pool, when "ticker" names it, is the current instrument, as the clients are told: an order
// is then refused for what it is, one that this venue never takes.
bool UniswapServer::set_instrument_proc(const std::shared_ptr<Instrument>&) {
    instrument.store(get_instrument(registry->get_string("ticker", POOL_INSTRUMENT_ID)));
    return true;
}

bool UniswapServer::set_orderbook_channel_proc(const std::string&, const std::string&) {
    return true;
}

bool UniswapServer::set_leverage_proc(const double&) { return false; }

bool UniswapServer::place_order_proc(const OrderType&, const InternalOrderID&, const OrderSide&,
                                     ContractQuantity, AssetAmount, const bool&,
                                     std::string& error) {
    error = ORDERS_NOT_SUPPORTED;
    return false;
}

// This venue has no orders and no positions to close; every request is answered all the same.
void UniswapServer::cancel_order_proc(const ExternalOrderID&, const uid& request) {
    notify_order_cancellation_request_rejected(request, NOT_SUPPORTED);
}

void UniswapServer::cancel_order_proc(const InternalOrderID&, const uid& request) {
    notify_order_cancellation_request_rejected(request, NOT_SUPPORTED);
}

void UniswapServer::cancel_all_orders_proc() { notify_journal_error(NOT_SUPPORTED); }

void UniswapServer::close_all_positions_proc(const uid&) { notify_journal_error(NOT_SUPPORTED); }

std::map<std::string, std::string> UniswapServer::get_orderbook_channels() { return {}; }

void UniswapServer::request_funding_history_proc(const uid&, const time_point&, const time_point&) {
}

void UniswapServer::on_adapter_client_connected() {}

void UniswapServer::on_adapter_client_disconnected() {}

}  // namespace tavro::adapters
