#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const std::string SHUTTING_DOWN = "Adapter is shutting down";
const std::string STARTUP_CONTEXT = "tavro::adapters::MexcServer::worker_thread_startup_proc()";
const std::string RUNNING_CONTEXT = "tavro::adapters::MexcServer::worker_thread_running_proc()";
const std::string SHUTDOWN_CONTEXT = "tavro::adapters::MexcServer::worker_thread_shutdown_proc()";

// The number as 8 fixed decimals read back; NaN for what is no finite number.
double to_eight_decimals(double number) {
    if (!std::isfinite(number)) return std::numeric_limits<double>::quiet_NaN();
    char text[512];
    std::snprintf(text, sizeof(text), "%.8f", number);
    return std::strtod(text, nullptr);
}

}  // namespace

void MexcServer::worker_thread_startup_proc() {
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

void MexcServer::startup_instruments() {
    try {
        fetch_instruments_list();
    } catch (...) {
        {
            std::lock_guard lock(instruments_mutex);
            instruments.clear();
        }
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        rethrow_with_context(STARTUP_CONTEXT);
    }
}

void MexcServer::startup_account() {
    try {
        fetch_user_data();
    } catch (...) {
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        rethrow_with_context(STARTUP_CONTEXT);
    }
}

void MexcServer::worker_thread_running_proc() {
    try {
        const time_point moment = now();
        connection.keep_alive(moment);
        if (price_reads_due.exchange(false)) {
            read_or_report(&MexcServer::fetch_mark_price);
            read_or_report(&MexcServer::fetch_index_price);
            read_or_report(&MexcServer::fetch_last_price);
        }
        if (moment >= next_position_fetch.load()) {
            schedule_position_fetch(POLL_PAUSE);
            fetch_position();
        }
        if (moment >= next_assets_fetch.load()) {
            schedule_assets_fetch(POLL_PAUSE);
            fetch_assets();
        }
        calc_upl_best();
    } catch (...) {
        rethrow_with_context(RUNNING_CONTEXT);
    }
}

void MexcServer::worker_thread_shutdown_proc() {
    try {
        connection.close(SHUTTING_DOWN);
        if (connection.has_ended()) state = WorkingThreadState::stopped;
    } catch (...) {
        rethrow_with_context(SHUTDOWN_CONTEXT);
    }
}

void MexcServer::schedule_position_fetch(std::chrono::nanoseconds delay) {
    next_position_fetch = now() + delay;
}

void MexcServer::schedule_assets_fetch(std::chrono::nanoseconds delay) {
    next_assets_fetch = now() + delay;
}

void MexcServer::calc_upl_best() {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) {
        upl_best.set(AssetAmount(NaN));
        return;
    }
    const double size = position.get().value;
    if (size == 0) {
        upl_best.set(AssetAmount(0.0));
        return;
    }
    double best = NaN;
    {
        std::lock_guard lock(orderbook_mutex);
        best = size < 0 ? orderbook.best_ask() : orderbook.best_bid();
    }
    double result = NaN;
    if (selected->contract_type == ContractType::linear) {
        result = (best - entry_price.get().value) * size * contract_size.get().value;
    } else if (selected->contract_type == ContractType::inverse) {
        const double entry = entry_price.get().value;
        if (entry != 0 && best != 0) {
            result = (1 / entry - 1 / best) * size * selected->contract_value;
        }
    }
    upl_best.set(AssetAmount(to_eight_decimals(result)));
}

}  // namespace tavro::adapters
