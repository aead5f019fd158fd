#include <atomic>
#include <mutex>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/error_context.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const std::string SHUTTING_DOWN = "Adapter is shutting down";
const std::string STARTUP_CONTEXT = "tavro::adapters::BybitServer::worker_thread_startup_proc()";
const std::string RUNNING_CONTEXT = "tavro::adapters::BybitServer::worker_thread_running_proc()";
const std::string SHUTDOWN_CONTEXT = "tavro::adapters::BybitServer::worker_thread_shutdown_proc()";

// What went wrong, with the library's or the venue's own text when the error carries one.
std::string cause_of(const std::exception& error) {
    std::string text = error.what();
    if (const auto* own = dynamic_cast<const tavro::exception*>(&error)) {
        if (!own->original_message.empty()) text += ": " + own->original_message;
    }
    return text;
}

// The line of a failed account request: the venue's "retMsg", or that the request brought no
// answer.
std::string account_failure(const std::exception& error) {
    const std::string message = error.what();
    if (message == "curlpp::RuntimeError" || message == "curlpp::LogicError") {
        return "transport failure (" + cause_of(error) + ")";
    }
    return message;
}

}  // namespace

void BybitServer::worker_thread_startup_proc() {
    try {
        bool no_instruments = false;
        {
            std::lock_guard lock(instruments_mutex);
            no_instruments = instruments.empty();
        }
        if (no_instruments) {
            startup_instruments();
        } else if (exchange_account.get().empty()) {
            startup_account();
        } else {
            state = WorkingThreadState::running;
        }
    } catch (...) {
        rethrow_with_context(STARTUP_CONTEXT);
    }
}

void BybitServer::startup_instruments() {
    try {
        fetch_instruments_list();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(instruments_mutex);
            instruments.clear();
        }
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        throw tavro::exception("Instruments list not loaded: " + cause_of(e), STARTUP_CONTEXT);
    }
}

void BybitServer::startup_account() {
    try {
        fetch_account_info();
    } catch (const std::exception& e) {
        exchange_account.set("");
        console::log("Account name not loaded: " + account_failure(e));
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
    }
}

void BybitServer::worker_thread_running_proc() {
    try {
        private_connection.keep_alive(now());
        open_public_channel();
        trade_connection.keep_alive(now());
        post_account_poll("wallet", last_wallet_fetch, &BybitServer::fetch_wallet_by_rest_api);
        post_account_poll("positions", last_positions_fetch,
                          &BybitServer::fetch_positions_by_rest_api);
        start_order_check(
            [this](const std::vector<OrderQuery>& queries) { return ask_about_orders(queries); });
    } catch (...) {
        rethrow_with_context(RUNNING_CONTEXT);
    }
}

void BybitServer::post_account_poll(const std::string& name, std::atomic<time_point>& last,
                                    void (BybitServer::*fetch)()) {
    if (now() < last.load() + POLL_PAUSE || poll_thread.pending(name)) return;
    post_poll(name, RUNNING_CONTEXT, [this, &last, fetch] {
        last = now();
        (this->*fetch)();
    });
}

void BybitServer::open_public_channel() {
    if (public_connection.is_idle()) {
        // After an instrument change no open callback runs while the other channels stay up.
        std::shared_ptr<Instrument> selected = instrument.load();
        if (!selected) selected = select_instrument_from_registry();
        const std::string address = selected ? public_address_of(*selected) : std::string();
        if (address.empty()) return;
        public_api_client.set_server_address(address);
    }
    public_connection.keep_alive(now());
}

std::string BybitServer::public_address_of(const Instrument& selected) const {
    switch (selected.contract_type) {
        case ContractType::spot:
            return public_spot_api_url;
        case ContractType::linear:
            return public_linear_api_url;
        case ContractType::inverse:
            return public_inverse_api_url;
        default:
            return "";
    }
}

void BybitServer::worker_thread_shutdown_proc() {
    try {
        private_connection.close(SHUTTING_DOWN);
        public_connection.close(SHUTTING_DOWN);
        trade_connection.close(SHUTTING_DOWN);
        if (private_connection.has_ended() && public_connection.has_ended() &&
            trade_connection.has_ended()) {
            state = WorkingThreadState::stopped;
        }
    } catch (...) {
        rethrow_with_context(SHUTDOWN_CONTEXT);
    }
}

}  // namespace tavro::adapters
