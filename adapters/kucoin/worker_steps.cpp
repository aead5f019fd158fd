#include <mutex>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const std::string SHUTTING_DOWN = "Adapter is shutting down";
const std::string STARTUP_CONTEXT = "tavro::adapters::KuCoinServer::worker_thread_startup_proc()";
const std::string RUNNING_CONTEXT = "tavro::adapters::KuCoinServer::worker_thread_running_proc()";
const std::string SHUTDOWN_CONTEXT = "tavro::adapters::KuCoinServer::worker_thread_shutdown_proc()";

constexpr std::chrono::seconds FEE_RATES_PERIOD{300};
constexpr std::chrono::seconds ACCOUNT_PERIOD{60};

}  // namespace

void KuCoinServer::worker_thread_startup_proc() {
    try {
        bool no_instruments = false;
        {
            std::lock_guard lock(instruments_mutex);
            no_instruments = instruments.empty();
        }
        if (no_instruments) {
            startup_instruments();
        } else if (!exchange_account.get().empty()) {
            state = WorkingThreadState::running;
        } else {
            try {
                fetch_user_data();
            } catch (const std::exception& e) {
                console::log(std::string("User data not fetched: ") + e.what());
                exchange_account.set("err");
            }
        }
    } catch (...) {
        rethrow_with_context(STARTUP_CONTEXT);
    }
}

void KuCoinServer::startup_instruments() {
    try {
        fetch_instruments_list();
        const std::shared_ptr<Instrument> selected = select_instrument_from_registry();
        console::log("Current instrument: " + (selected ? selected->ticker : std::string("none")));
    } catch (...) {
        {
            std::lock_guard lock(instruments_mutex);
            instruments.clear();
        }
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        throw;
    }
}

// The polls are timed here and run on the poll thread, so that neither this thread, which sends
// the robot's orders, nor a connection's waits for a venue's answer.
void KuCoinServer::worker_thread_running_proc() {
    try {
        const time_point t = now();
        keep_connection(public_connection, "Public", t);
        keep_connection(private_connection, "Private", t);
        keep_connection(trading_connection, "Trading", t);
        enforce_subscription_answers(t);
        // Spaced by its own last run too: a poll that keeps failing never sets the position.
        if (t >= position.get_last_set() + POSITION_PAUSE &&
            t >= last_position_poll.load() + POSITION_PAUSE) {
            last_position_poll = t;
            post_timed(POSITION_POLL, &KuCoinServer::fetch_position);
        }
        // An interval of zero or less stops the funding poll, as on the other venues. The poll
        // schedules its next run itself when it starts; this keeps it from being handed over
        // again meanwhile.
        if (fundings_request_interval.load() > std::chrono::nanoseconds::zero() &&
            t >= next_funding_fetch.load()) {
            schedule_funding_fetch(fundings_request_interval.load());
            post_timed(FUNDINGS_POLL, &KuCoinServer::fetch_fundings);
        }
        if (t >= next_fee_rates_fetch.load()) {
            schedule_fee_rates_fetch(FEE_RATES_PERIOD);
            post_timed(FEE_RATES_POLL, &KuCoinServer::fetch_fee_rates);
        }
        if (t >= next_account_overview_fetch.load()) {
            schedule_account_overview_fetch(ACCOUNT_PERIOD);
            post_timed(ACCOUNT_OVERVIEW_POLL, &KuCoinServer::fetch_account_overview);
        }
        if (t >= next_balance_fetch.load()) {
            schedule_balance_fetch(ACCOUNT_PERIOD);
            post_timed(BALANCE_POLL, &KuCoinServer::fetch_balance);
        }
        // The order lists are read on the order-check thread, one reading at a time, never on
        // this thread, which sends the robot's orders: the checks of the orders the registry
        // holds, and once the adapter may follow them, the adoption of orders from before a
        // restart.
        if (update_operative_state()) orders_to_adopt = true;
        start_order_check(
            [this](const std::vector<OrderQuery>& queries) { return ask_orders(queries); });
        if (orders_to_adopt &&
            order_check_thread.start([this] { run_reported(&KuCoinServer::fetch_orders); })) {
            orders_to_adopt = false;
        }
        if (operative.get()) copy_instrument_sizes();
        calc_upl_best();
        account_mode.set(AccountMode{2});
    } catch (...) {
        rethrow_with_context(RUNNING_CONTEXT);
    }
}

void KuCoinServer::post_timed(const std::string& name, void (KuCoinServer::*poll)()) {
    post_poll(name, RUNNING_CONTEXT, [this, poll] { (this->*poll)(); });
}

void KuCoinServer::keep_connection(VenueConnection& connection, const char* name, time_point t) {
    if (connection.may_connect(t)) {
        console::log(std::string("Forcing ") + name + " WebSocket Client to connect...");
        connection.client.connect();
    }
    connection.keep_alive(t);
}

bool KuCoinServer::update_operative_state() {
    std::lock_guard lock(connection_state_mutex);
    const bool was = operative.get();
    const bool ready =
        public_ready && private_ready && trading_ready && private_subscriptions_answered();
    // The sizes go out before the rise: a robot sizes its first order by them.
    if (ready) copy_instrument_sizes();
    operative.set(ready);
    return !was && operative.get();
}

void KuCoinServer::copy_instrument_sizes() {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) return;
    tick_size.set(selected->tick_size);
    lot_size.set(selected->lot_size);
    contract_size.set(AssetAmount(selected->contract_value));
}

void KuCoinServer::worker_thread_shutdown_proc() {
    try {
        public_connection.close(SHUTTING_DOWN);
        private_connection.close(SHUTTING_DOWN);
        trading_connection.close(SHUTTING_DOWN);
        if (public_connection.has_ended() && private_connection.has_ended() &&
            trading_connection.has_ended()) {
            state = WorkingThreadState::stopped;
        }
    } catch (...) {
        rethrow_with_context(SHUTDOWN_CONTEXT);
    }
}

}  // namespace tavro::adapters
