/*
 * Runs the life of a venue adapter's core: construction wires it up, `run` opens the IPN endpoint
 * and starts the worker thread, and `stop` takes both down. The constructor reads the account from
 * the registry and installs the client hooks and command handlers, so nothing can arrive before
 * they exist. The automaton's state ties the threads together: `run` moves it from stopped to
 * startup, `stop` to shutdown, and the worker's last step back to stopped, after which `run` may
 * be called again. Each client that connects is sent a snapshot of the adapter before it hears
 * later changes.
 */
#include "adapters/server.hpp"

#include <ctime>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "adapters/frame_collection.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "ipn/ipn_server.hpp"

namespace tavro::adapters {

namespace {

// Serves the log lines alone; an unlisted number gives an empty name, and the session id beside it
// still tells which client is meant.
std::string application_tag(int application) {
    switch (application) {
        case 1:
            return "tr-configurator";
        case 2:
            return "tr-core";
        case 3:
            return "da-zavoriz";
        case 4:
            return "tr-dashboard";
        case 5:
            return "tr-ui";
        case 6:
            return "vo-zored";
        default:
            return "";
    }
}

std::string client_details(const ipn::ServerWebSocketSession& session) {
    return "(instance_id = \"" + session.instance_id + "\", version=\"" + session.version +
           "\", username=\"" + session.username + "\")";
}

// localtime_r fills the caller's own struct, so threads can format times at once. The text, such
// as "05.03.24 14:07:09", takes 17 characters and its terminator, well within the buffer.
std::string local_time_text(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%d.%m.%y %T", &local);
    return buffer;
}

}  // namespace

// A refused write is dropped silently, so a caller cannot take its state as set. When another
// thread writes first, the exchange fails and loads the new value into `current`, and the shutdown
// test runs again on it. For example, a venue step writes running, `stop` stores shutdown in
// between: the exchange fails, the second pass sees shutdown and running is dropped.
Server::AutomatonState& Server::AutomatonState::operator=(WorkingThreadState next) {
    WorkingThreadState current = state.load();
    do {
        if (current == WorkingThreadState::shutdown && next != WorkingThreadState::stopped &&
            next != WorkingThreadState::shutdown) {
            return *this;
        }
    } while (!state.compare_exchange_weak(current, next));
    return *this;
}

Server::Server(const int& port, std::shared_ptr<JsonRegistry> shared_registry,
               std::shared_ptr<InstanceConfiguration> shared_configuration,
               const std::string& certificate_chain_file, const std::string& private_key_file)
    : configuration(std::move(shared_configuration)), registry(std::move(shared_registry)) {
    delay_until = now();
    install_field_callbacks();
    ipn_server = std::make_shared<ipn::Server>(application::adapter, port, configuration);

    // A registry without the key leaves the field at its default, while a value that is not a
    // string makes construction fail with a tavro::exception.
    std::optional<std::string> account;
    try {
        account = registry->with_data([](const nlohmann::json& data) -> std::optional<std::string> {
            if (data.is_object() && data.contains("symbol_account")) {
                return data.at("symbol_account").get<std::string>();
            }
            return std::nullopt;
        });
    } catch (const nlohmann::json::exception& e) {
        throw tavro::exception(e.what(), "tavro::adapters::Server::Server()");
    }
    // Set here and not inside the callback, as a field's set may broadcast and must not run under
    // the registry's lock.
    if (account) exchange_account.set(*account);

    ipn_server->certificate_chain_file = certificate_chain_file;
    ipn_server->private_key_file = private_key_file;
    // The hooks hold a bare `this`, so the endpoint has to be stopped before this object is
    // destroyed.
    ipn_server->hook_on_client_connected(
        [this](ipn::Server& server, ipn::ServerWebSocketSession& session) {
            on_ipn_client_connected(server, session);
        });
    ipn_server->hook_on_client_disconnected(
        [this](ipn::Server& server, ipn::ServerWebSocketSession& session,
               const std::string& reason) { on_ipn_client_disconnected(server, session, reason); });
    subscribe_command_handlers();
}

// Nothing here asks for shutdown, so the join would wait forever on a worker that still loops.
Server::~Server() {
    if (worker_thread.joinable()) worker_thread.join();
}

void Server::run() {
    if (state != WorkingThreadState::stopped) return;
    // A previous run's worker has left its loop (stop returned), but was never joined.
    if (worker_thread.joinable()) worker_thread.join();

    console::log("Starting adapter server...");
    // Cleared before the endpoint opens, so that no client is shown account or market values left
    // from a previous run.
    connected.set(false);
    default_all();
    try {
        ipn_server->run();
    } catch (tavro::exception& e) {
        e.stacktrace.push_back("tavro::adapters::Server::run()");
        throw;
    }
    // A worker cycle does nothing and returns false while the automaton is stopped, so the state
    // has to change before the thread starts.
    state = WorkingThreadState::startup;

    // A failed start leaves nothing running behind: the caller reports it and ends the process.
    auto abandon_start = [this] {
        ipn_server->stop();
        state = WorkingThreadState::stopped;
    };
    // A tavro::exception goes on with this method added to its stack trace; another standard
    // exception, such as a JSON type error, is turned into one. Either way the endpoint is closed
    // first.
    try {
        load_moving_settings();
    } catch (tavro::exception& e) {
        abandon_start();
        e.stacktrace.push_back("tavro::adapters::Server::run()");
        throw;
    } catch (const std::exception& e) {
        abandon_start();
        throw tavro::exception(e.what(), "tavro::adapters::Server::run()");
    }

    // `stop` waits on automaton_mutex, so run returns only once the worker holds it.
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    // The promise lives on this stack frame and the worker holds a reference to it. The wait below
    // keeps the frame alive until the worker has fulfilled it.
    worker_thread = std::thread([this, &holding] { worker_body(holding); });
    held.wait();
}

void Server::load_moving_settings() {
    // Each key is read and set in turn, so settings read before a malformed key are kept.
    auto read = [this](const char* key, auto convert) {
        return registry->with_data([&](const nlohmann::json& data) {
            using Result = decltype(convert(data));
            // A missing key and a value of the wrong type differ: the first gives an empty
            // optional, for which the caller puts its default, the second throws out of `convert`
            // and ends the start.
            if (data.is_object() && data.contains(key)) return convert(data.at(key));
            return Result();
        });
    };
    auto enabled = read("moving_enabled",
                        [](const nlohmann::json& v) { return std::optional(v.get<bool>()); });
    moving_enabled.set(enabled.value_or(false));
    // Numbers outside the range of int are refused, never wrapped or saturated.
    auto read_integer = [&read](const char* key) {
        return read(key, [key](const nlohmann::json& v) {
            return std::optional(JsonRegistry::integer_value(key, v));
        });
    };
    auto method = read_integer("moving_method");
    moving_method.set(static_cast<MovingMethod>(method.value_or(1)));
    auto chase = read("moving_chase_enabled",
                      [](const nlohmann::json& v) { return std::optional(v.get<bool>()); });
    moving_chase_enabled.set(chase.value_or(false));
    auto dwell = read_integer("moving_chase_dwell_time");
    moving_chase_dwell_time.set(std::chrono::milliseconds(dwell.value_or(0)));
    auto slip = read("moving_chase_slip_threshold",
                     [](const nlohmann::json& v) { return std::optional(v.get<double>()); });
    moving_chase_slip_threshold.set(RpsAmount(slip.value_or(0.0)));
}

// The order matters: shutdown is set before the worker is woken, so that its next cycle takes the
// shutdown step. A call while stopped or already shutting down returns at once, without waiting
// for the worker.
void Server::stop() {
    WorkingThreadState current = state;
    if (current == WorkingThreadState::stopped || current == WorkingThreadState::shutdown) return;
    console::log("Stopping adapter server...");
    state = WorkingThreadState::shutdown;
    // The worker may be in a long pause (tests lengthen it): the shutdown step runs now.
    wake_worker();
    connected.set(false);
    ipn_server->stop();
    // Released only when the worker has left its loop.
    { std::lock_guard wait_for_worker(automaton_mutex); }
    if (worker_thread.joinable() && worker_thread.get_id() != std::this_thread::get_id()) {
        worker_thread.join();
    }
    // The helper threads end last: the worker, which starts order checks, and the endpoint, whose
    // handlers lead to commands, are gone by now and hand over no more work.
    stop_order_checks();
    stop_polls();
    stop_commands();
}

void Server::delay_adapter_automaton(const std::chrono::nanoseconds& d,
                                     const WorkingThreadState& next) {
    // The automaton goes on to `next` when the time is up, so a delay as `next` would lead
    // nowhere.
    if (next == WorkingThreadState::delay) {
        throw tavro::exception("State after delay can not be \"delay\" again",
                               "tavro::adapters::Server::delay_adapter_automaton()");
    }
    state_after_delay = next;
    time_point until = now() + std::chrono::duration_cast<time_point::duration>(d);
    // If `stop` has already asked for shutdown this write is dropped, and the shutdown goes ahead
    // without the delay.
    state = WorkingThreadState::delay;
    delay_until = until;
    console::log("Delaying worker thread until " + local_time_text(until));
}

void Server::set_fundings_request_interval(const std::chrono::seconds& s) {
    fundings_request_interval = std::chrono::nanoseconds(s);
}

std::string Server::masquerade_api_creds(const std::string& text) {
    static const std::string mask = "&#215;";
    if (text.empty()) return "";
    // Shorter texts would show most or all of the credential through the two ends.
    if (text.size() < 9) return mask;
    // The nine characters "abcd12345" become "abcd&#215;2345". The mask is the same for every
    // length, so it does not tell how many characters it hides.
    return text.substr(0, 4) + mask + text.substr(text.size() - 4);
}

// `time_source` is read without a lock, which holds because it is set before `run` starts the
// other threads.
Server::time_point Server::now() const {
    return time_source ? time_source() : std::chrono::system_clock::now();
}

Server::time_point Server::coarse_now() const {
    // An injected clock serves both methods, so waits and keep-alives agree on the time.
    if (time_source) return time_source();
    timespec coarse{};
    clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    return time_point(std::chrono::duration_cast<time_point::duration>(
        std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec)));
}

void Server::on_ipn_client_connected(ipn::Server& server, ipn::ServerWebSocketSession& session) {
    console::log("IPN client " + application_tag(session.application) + " <" +
                 session.session_id.text + "> connected to adapter " + client_details(session));
    // The snapshot goes to this client alone, and what is broadcast while it is made follows it:
    // held from before the first value is read, the client hears every later change after it.
    server.hold(session);
    // While this is open, frames broadcast on this thread are collected in it, which is why the
    // calls below name no session. `operative` comes last, so a client that sees it already has
    // the fields, lists and venue data.
    FrameCollection snapshot;
    try {
        broadcast_all();
        on_adapter_client_connected();
        broadcast_operative();
    } catch (...) {
        // The session is still held here, so what was collected is sent even after a failure; the
        // client's later broadcasts wait behind it.
        server.send_held(session, snapshot.take());
        throw;
    }
    server.send_held(session, snapshot.take());
}

void Server::on_ipn_client_disconnected(ipn::Server&, ipn::ServerWebSocketSession& session,
                                        const std::string& reason) {
    std::string client =
        application_tag(session.application) + " <" + session.session_id.text + "> ";
    // The reason changes only the wording of the log; the venue is told of the disconnection in
    // both cases.
    if (!reason.empty()) {
        console::log("Connection to IPN client " + client + "is interrupted with reason <" +
                     reason + "> " + client_details(session));
    } else {
        console::log("IPN client " + client + "disconnected from adapter " +
                     client_details(session));
    }
    on_adapter_client_disconnected();
}

}  // namespace tavro::adapters
