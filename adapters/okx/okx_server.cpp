/*
 * Drives the exchange adapter through start-up, running and shutdown, one short step per call of
 * the worker. Start-up loads the instruments, the account and the clock offset in turn, and a
 * failed load is tried again after a pause. The running step keeps both connections alive and
 * passes due polls to another thread, using atomic due times that say when each may go out again.
 * A new instrument or book channel reopens both connections, and the next running step that sees a
 * different instrument makes the polls tied to it due at once.
 */
#include "adapters/okx/okx_server.hpp"

#include <mutex>
#include <utility>

#include "adapters/error_context.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters {

const std::string OkxServer::_PUBLIC_API_URL = "wss://ws.okx.com:8443/ws/v5/public";
const std::string OkxServer::_PRIVATE_API_URL = "wss://ws.okx.com:8443/ws/v5/private";
const std::string OkxServer::_REST_API_URL = "https://www.okx.com";
const std::string OkxServer::CHANNEL_BOOKS5 = "books5";
const std::string OkxServer::CHANNEL_TICK = "bbo-tbt";
const std::string OkxServer::DEFAULT_TICKER = "ETH-USD-SWAP:inverse";
const std::string OkxServer::DEFAULT_CHANNEL = "books5";

namespace {

const std::string CHANGING_INSTRUMENT = "Adapter is changing the instrument";
const std::string SHUTTING_DOWN = "Adapter is shutting down";
const std::string STARTUP_FAILED = "Failed to load reference data from the exchange";
const std::string LONG_SHORT_MODE =
    "The OKX account is in long/short position mode, which the adapter does not trade: it "
    "starts once the account is switched to net mode";
const std::string STARTUP_CONTEXT = "tavro::adapters::OkxServer::worker_thread_startup_proc()";
const std::string RUNNING_CONTEXT = "tavro::adapters::OkxServer::worker_thread_running_proc()";
const std::string SHUTDOWN_CONTEXT = "tavro::adapters::OkxServer::worker_thread_shutdown_proc()";

// The names the running step hands its polls over under.
const std::string LEVERAGE_POLL = "leverage";
const std::string POSITION_POLL = "position";
const std::string PENDING_ORDERS_POLL = "pending orders";
const std::string FILLS_POLL = "fills";
const std::string FUNDING_POLL = "funding";
const std::string QUANTITY_LIMITS_POLL = "order quantity limits";

// Both connections share everything but the login timeout: the public one is given zero, the
// private one LOGIN_TIMEOUT.
VenueConnection::Settings connection_settings(std::chrono::nanoseconds login_timeout) {
    return {"ping", OkxServer::PING_INTERVAL, Server::SOURCE_RECONNECT_TIMEOUT, login_timeout};
}

}  // namespace

OkxServer::OkxServer(const int& port, std::shared_ptr<JsonRegistry> registry,
                     std::shared_ptr<InstanceConfiguration> configuration,
                     const std::string& certificate_chain_file, const std::string& private_key_file)
    : Server(port, std::move(registry), std::move(configuration), certificate_chain_file,
             private_key_file),
      public_api_url(_PUBLIC_API_URL),
      private_api_url(_PRIVATE_API_URL),
      rest_api_url(_REST_API_URL),
      public_connection(connection_settings(std::chrono::nanoseconds::zero()), now()),
      private_connection(connection_settings(LOGIN_TIMEOUT), now()) {
    // One clock reading serves every due time, so the leverage, order, fill and size polls are due
    // in the first running step. The funding poll instead waits a full interval, as its field
    // holds the last fetch and not the next.
    const time_point start = now();
    next_leverage_fetch = start;
    next_orders_fetch = start;
    next_trades_fetch = start;
    last_funding_fetch = start;
    next_quantity_limits_fetch = start;
    last_funding.time = start;
    // An order left unanswered is asked about at the venue before it is rejected.
    venue_checks_orders = true;

    default_ticker = DEFAULT_TICKER;
    default_channel = DEFAULT_CHANNEL;
    exchange.set(Exchange::okx);

    // The overrides must come before the clients are given their addresses below. The same strings
    // are later broadcast to connecting clients, which therefore see the addresses in effect.
    apply_address_override(*this->registry, "EG_rest_api", rest_api_url);
    apply_address_override(*this->registry, "EG_websocket_private_api", private_api_url);
    apply_address_override(*this->registry, "EG_websocket_public_api", public_api_url);
    // A credential that is no text stops the start, rather than every request later.
    read_api_credentials(*this->registry);

    public_api_client.set_server_address(public_api_url);
    private_api_client.set_server_address(private_api_url);

    // The hooks capture `this`, so they may run only while the adapter exists. Each one just
    // forwards to the member function of the same role.
    public_api_client.on_connected = [this](ipn::WebSocketClient* client) {
        on_public_client_connected(client);
    };
    public_api_client.on_message = [this](ipn::WebSocketClient* client, const std::string& text) {
        on_public_client_message(client, text);
    };
    public_api_client.on_disconnected = [this](ipn::WebSocketClient* client,
                                               const std::string& reason) {
        on_public_client_disconnected(client, reason);
    };
    private_api_client.on_connected = [this](ipn::WebSocketClient* client) {
        on_private_client_connected(client);
    };
    private_api_client.on_message = [this](ipn::WebSocketClient* client, const std::string& text) {
        on_private_client_message(client, text);
    };
    private_api_client.on_disconnected = [this](ipn::WebSocketClient* client,
                                                const std::string& reason) {
        on_private_client_disconnected(client, reason);
    };
}

// The stops belong in this body: the adapter's own members are destroyed before the base
// destructor runs, so stopping the threads there would come too late for work that still uses
// them.
OkxServer::~OkxServer() {
    stop_commands();
    stop_order_checks();
    stop_polls();
}

void OkxServer::blockchain_swap_proc(std::shared_ptr<blockchain::SwapTaskOnServer>& task) {
    report_blockchain_swap_task_failed(task, NOT_SUPPORTED);
}

void OkxServer::blockchain_mint_proc(std::shared_ptr<blockchain::MintTask>& task) {
    report_blockchain_mint_task_failed(task, NOT_SUPPORTED);
}

void OkxServer::blockchain_remove_proc(std::shared_ptr<blockchain::RemoveTask>& task) {
    report_blockchain_remove_task_failed(task, NOT_SUPPORTED);
}

// Each call does the first piece of work still lacking, judged by the stored data and not by a
// step counter, so a retry resumes where loading failed. When all goes well, the state becomes
// running on the fourth call: instruments, account, time, then the switch.
void OkxServer::worker_thread_startup_proc() {
    try {
        bool no_instruments = false;
        {
            // The answer is taken out of the locked block because startup_instruments takes this
            // mutex again.
            std::lock_guard lock(instruments_mutex);
            no_instruments = instruments.empty();
        }
        if (no_instruments) {
            startup_instruments();
        } else if (exchange_account.get().empty() || position_mode != PositionMode::net) {
            startup_user_data();
        } else if (server_time_shift == UNKNOWN_TIME_SHIFT) {
            startup_server_time();
        } else {
            state = WorkingThreadState::running;
        }
    } catch (...) {
        rethrow_with_context(STARTUP_CONTEXT);
    }
}

// The order matters in one place: the instrument polls are made due before the due polls are
// handed over, so a new instrument's polls go out in the same step. An exception skips the
// remaining work of this call only.
void OkxServer::worker_thread_running_proc() {
    try {
        private_connection.keep_alive(now());
        public_connection.keep_alive(now());
        // The venue is asked about the orders on the core's check thread and polled on its poll
        // thread, never on this one, which sends the robot's orders.
        start_order_check(order_asker());
        make_instrument_polls_due();
        hand_over_due_polls();
        calc_upl_best();
    } catch (...) {
        rethrow_with_context(RUNNING_CONTEXT);
    }
}

// Each poll is due by its own time, which moves when the poll is handed over, so that a poll
// waiting for its answer is not handed over again on every cycle.
void OkxServer::hand_over_due_polls() {
    if (now() >= next_leverage_fetch.load()) {
        // The captured value doubles as a token: finding it unchanged later shows that nobody else
        // has moved the due time since this hand-over.
        const time_point handed_over = now() + POLL_PAUSE;
        next_leverage_fetch = handed_over;
        post_poll(LEVERAGE_POLL, RUNNING_CONTEXT, [this, handed_over] {
            // The pause counts from the answer, one that breaks the poll included, unless an
            // instrument change has made the poll due again meanwhile.
            const auto space = [this, handed_over] {
                // For example, a poll handed over at second 100 sets 130. If its answer comes at
                // 104, the exchange finds 130 and writes 134. If an instrument change wrote 102
                // meanwhile, the exchange fails and 102 stays, so the poll goes out again at the
                // next step.
                time_point expected = handed_over;
                next_leverage_fetch.compare_exchange_strong(expected, now() + POLL_PAUSE);
            };
            try {
                fetch_leverage();
            } catch (...) {
                space();
                throw;
            }
            space();
        });
    }
    // Without an instrument there is no position to ask about. The hand-over time is stored before
    // posting, as position_poll_due counts from it.
    if (instrument.load() && position_poll_due(now())) {
        last_position_poll = now();
        post_poll(POSITION_POLL, RUNNING_CONTEXT, [this] { fetch_position(); });
    }
    if (now() >= next_orders_fetch.load()) {
        // The due time is moved before the poll is posted. In the other order, a time written by
        // the poll itself could be overwritten here.
        next_orders_fetch = now() + POLL_PAUSE;
        post_poll(PENDING_ORDERS_POLL, RUNNING_CONTEXT, [this] { fetch_orders(); });
    }
    if (now() >= next_trades_fetch.load()) {
        next_trades_fetch = now() + POLL_PAUSE;
        post_poll(FILLS_POLL, RUNNING_CONTEXT, [this] { fetch_trades_list(); });
    }
    // An interval of zero or less turns the funding poll off. The due time is worked out afresh on
    // each step, so a changed interval applies at once: with the last fetch at second 100, going
    // from 60 to 10 moves it from 160 to 110.
    const std::chrono::nanoseconds interval = fundings_request_interval.load();
    if (interval > std::chrono::nanoseconds::zero() &&
        now() >= last_funding_fetch.load() + interval) {
        last_funding_fetch = now();
        post_poll(FUNDING_POLL, RUNNING_CONTEXT, [this] { fetch_funding_list(); });
    }
    if (now() >= next_quantity_limits_fetch.load()) {
        next_quantity_limits_fetch = now() + POLL_PAUSE;
        post_poll(QUANTITY_LIMITS_POLL, RUNNING_CONTEXT, [this] { fetch_order_quantity_limits(); });
    }
}

// Closing is asked for on every call, and the state becomes stopped only once both connections
// have ended. Until then the step leaves the state as it is and has to be run again.
void OkxServer::worker_thread_shutdown_proc() {
    try {
        private_connection.close(SHUTTING_DOWN);
        public_connection.close(SHUTTING_DOWN);
        if (private_connection.has_ended() && public_connection.has_ended()) {
            state = WorkingThreadState::stopped;
        }
    } catch (...) {
        rethrow_with_context(SHUTDOWN_CONTEXT);
    }
}

// Does nothing while there is no instrument or its id is unchanged, so the regular pauses hold
// between changes. The position and funding polls keep their own times and are not moved here.
void OkxServer::make_instrument_polls_due() {
    const std::shared_ptr<Instrument> current = instrument.load();
    if (!current || current->id == polled_instrument_id) return;
    // The leverage, sizes, orders and fills shown belong to the previous instrument, or to none.
    polled_instrument_id = current->id;
    const time_point due = now();
    next_leverage_fetch = due;
    next_orders_fetch = due;
    next_trades_fetch = due;
    next_quantity_limits_fetch = due;
}

// A fetch that throws is reported by an exception, while one that merely leaves the list empty is
// logged with the venue's reply. Both paths set the pause before the next attempt.
void OkxServer::startup_instruments() {
    try {
        fetch_instruments_list();
    } catch (const std::exception& e) {
        {
            // A list filled only in part must go, since the start-up step takes any list that is
            // not empty as loaded.
            std::lock_guard lock(instruments_mutex);
            instruments.clear();
        }
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        throw tavro::exception(STARTUP_FAILED, e.what(), STARTUP_CONTEXT);
    }
    bool loaded = false;
    {
        std::lock_guard lock(instruments_mutex);
        loaded = !instruments.empty();
    }
    if (!loaded) {
        console::log("Instruments list not loaded: " + describe_venue_reply(last_startup_reply));
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
    }
}

// Success needs both an account name and net mode. A failed fetch is logged and not thrown, unlike
// in the other two start-up loads, and is tried again after the pause.
void OkxServer::startup_user_data() {
    std::string outcome;
    try {
        fetch_user_data();
        // Long/short mode is tested first, so that it is reported as a refusal and not as a
        // profile that failed to load. The stored mode stays other than net, which brings the next
        // start-up step back here to ask again.
        if (position_mode == PositionMode::long_short) return refuse_position_mode();
        if (!exchange_account.get().empty() && position_mode == PositionMode::net) return;
        outcome = describe_venue_reply(last_startup_reply);
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    console::log("User profile not loaded: " + outcome);
    delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
}

void OkxServer::refuse_position_mode() {
    console::error(LONG_SHORT_MODE, "POSITION MODE");
    notify_journal_error(LONG_SHORT_MODE);
    delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
}

// The offset itself tells whether the fetch worked: while it still holds UNKNOWN_TIME_SHIFT, the
// start-up step keeps coming back here.
void OkxServer::startup_server_time() {
    try {
        fetch_server_time();
        if (server_time_shift == UNKNOWN_TIME_SHIFT) {
            console::log("Server time not fetched: " + describe_venue_reply(last_startup_reply));
            delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
            return;
        }
        console::log("Server time shift: " + std::to_string(server_time_shift.load()) + " ms");
    } catch (const std::exception& e) {
        // The pause is set before the throw, which leaves the function at once; otherwise the next
        // attempt would follow without a delay.
        delay_adapter_automaton(SOURCE_RECONNECT_TIMEOUT, WorkingThreadState::startup);
        throw tavro::exception(STARTUP_FAILED, e.what(), STARTUP_CONTEXT);
    }
}

// The argument is not used, because the change takes effect by reopening the connections. The
// result says only that the reopening was requested, not that the new instrument's data has
// arrived.
bool OkxServer::set_instrument_proc(const std::shared_ptr<Instrument>&) {
    reopen_connections();
    return true;
}

bool OkxServer::set_orderbook_channel_proc(const std::string&, const std::string&) {
    reopen_connections();
    return true;
}

void OkxServer::reopen_connections() {
    // The clock is passed as a callable and not as one reading, so each connection can take the
    // time at the moment it needs it.
    const auto clock = [this] { return now(); };
    public_connection.reopen(CHANGING_INSTRUMENT, clock);
    private_connection.reopen(CHANGING_INSTRUMENT, clock);
}

std::map<std::string, std::string> OkxServer::get_orderbook_channels() {
    return {{CHANNEL_BOOKS5, "Snapshot 5L x 100ms"}, {CHANNEL_TICK, "Snapshot 1L x 10ms"}};
}

// The credentials are read from the registry anew for each connecting client and are masked before
// they are broadcast. The addresses are sent in full.
void OkxServer::on_adapter_client_connected() {
    namespace events = ipn::adapters;
    const ApiCredentials credentials = read_api_credentials(*registry);
    broadcast_event(events::Broadcast_SymbolApiKey::topic, masquerade_api_creds(credentials.key));
    broadcast_event(events::Broadcast_SymbolApiSecret::topic,
                    masquerade_api_creds(credentials.secret));
    broadcast_event(events::Broadcast_SymbolApiPassphrase::topic,
                    masquerade_api_creds(credentials.passphrase));
    broadcast_event(events::Broadcast_EG_RestApiAddress::topic, rest_api_url);
    broadcast_event(events::Broadcast_EG_WSApiPublicAddress::topic, public_api_url);
    broadcast_event(events::Broadcast_EG_WSApiPrivateAddress::topic, private_api_url);
}

void OkxServer::on_adapter_client_disconnected() {}

// The text is copied into a shared string, so the message does not depend on the caller's string
// staying alive.
void OkxServer::private_send_text(const std::string& text) {
    private_api_client.send(std::make_shared<const std::string>(text));
}

void OkxServer::public_send_text(const std::string& text) {
    public_api_client.send(std::make_shared<const std::string>(text));
}

}  // namespace tavro::adapters
