/*
 * Runs the server's life cycle and passes events between the bus, the subscribers and the clients.
 * run() subscribes to the bus, starts the socket thread and blocks on a promise until that thread
 * has opened the listener or reported a cause. From then on the socket thread polls `running`
 * while the I/O threads do the network work. `running` is claimed and released by atomic exchange
 * in run() and stop(); `serving` gates the broadcasts, so frames offered before the endpoint is up
 * or during the shutdown are dropped. Outgoing events end in the fan-out as one shared string,
 * incoming ones pass through dispatch().
 */
#include "ipn/ipn_server.hpp"

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "ipn/event.hpp"
#include "ipn/message_bus.hpp"
#include "ipn/server_fanout.hpp"
#include "ipn/server_stream.hpp"

namespace tavro::ipn {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using error_code = boost::system::error_code;

namespace {

// The socket thread polls `running`, so it may notice a stop() up to this much later.
constexpr std::chrono::milliseconds RUNNING_POLL{100};
constexpr std::chrono::milliseconds CLOSE_POLL{5};
const std::string SOCKET_THREAD = "[ipn::Server::run()::socket_thread()] ";

void run_io_thread(asio::io_context& context) {
    // A handler that throws is reported and the thread goes on serving.
    for (;;) {
        try {
            // Returns normally once the context is stopped or out of work, which ends the thread;
            // after an exception it may be called again without restarting the context.
            context.run();
            return;
        } catch (const tavro::exception& e) {
            console::exception(e, "tavro::ipn::Server::run()::socket_thread()");
        } catch (const std::exception& e) {
            console::exception(e, "tavro::ipn::Server::run()::socket_thread()");
        }
    }
}

}  // namespace

const std::string Server::dh_parameters =
    "-----BEGIN DH PARAMETERS-----\n"
    "MIICCAKCAgEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz\n"
    "+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a\n"
    "87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7\n"
    "YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi\n"
    "7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD\n"
    "ssbzSibBsu/6iGtCOGEfz9zeNVs7ZRkDW7w09N75nAI4YbRvydbmyQd62R0mkff3\n"
    "7lmMsPrBhtkcrv4TCYUTknC0EwyTvEN5RPT9RFLi103TZPLiHnH1S/9croKrnJ32\n"
    "nuhtK8UiNjoNq8Uhl5sN6todv5pC1cRITgq80Gv6U93vPBsg7j/VnXwl5B0rZp4e\n"
    "8W5vUsMWTfT7eTDp5OWIV7asfV9C1p9tGHdjzx1VA0AEh/VbpX4xzHpxNciG77Qx\n"
    "iu1qHgEtnmgyqQdgCpGBMMRtx3j5ca0AOAkpmaMzy4t6Gh25PXFAADwqTs6p+Y0K\n"
    "zAqCkc3OyX3Pjsm1Wn+IpGtNtahR9EGC4caKAH5eZV9q//////////8CAQI=\n"
    "-----END DH PARAMETERS-----\n";

// Shared by the server and the handler it leaves on the pipe, so the link stays valid after the
// server is gone. `mutex` guards `server` and is held for a whole relay.
struct Server::BusRelay {
    explicit BusRelay(Server* server) : server(server) {}

    std::mutex mutex;
    Server* server;
};

// A port of 70000 would become 4464 (70000 - 65536). `configuration` must not be null when events
// without a source are relayed, since relay() reads its id.
Server::Server(tavro::application kind, const int& port,
               std::shared_ptr<InstanceConfiguration> configuration,
               const std::string& certificate_chain_file, const std::string& private_key_file)
    : port(static_cast<std::uint16_t>(port)),
      application(kind),
      configuration(std::move(configuration)),
      certificate_chain_file(certificate_chain_file),
      private_key_file(private_key_file),
      fanout(std::make_unique<Fanout>()) {}

// The socket thread uses the members, so it must be joined before they are destroyed.
Server::~Server() { stop(); }

void Server::run() {
    if (running.exchange(true)) return;
    serving = false;

    bus_pipe = messaging::evloop::instance().register_pipe();
    bus_relay = std::make_shared<BusRelay>(this);
    // Subscribed before the endpoint is up: relay() drops what arrives until `serving` is set. The
    // handler captures the link, not the server, and finds null there after a detach.
    bus_pipe->subscribe({messaging::ALL_TOPICS},
                        [link = bus_relay](const std::shared_ptr<messaging::raw_event>& event) {
                            std::lock_guard lock(link->mutex);
                            if (link->server) link->server->relay(event);
                        });

    auto started = std::make_shared<std::promise<std::string>>();
    auto failure = started->get_future();
    socket_thread = std::thread(&Server::socket_thread_body, this, started);
    // Blocks until the socket thread reports; the text of an exception thrown during the start
    // arrives here as a cause too.
    const std::string cause = failure.get();
    if (cause.empty()) return;

    // The thread is about to end, so the join is short. `running` is cleared last, after which
    // run() may be called again.
    socket_thread.join();
    detach_bus_relay();
    running = false;
    throw tavro::exception("IPN Server could not start: " + cause, "tavro::ipn::Server::run()");
}

void Server::stop() {
    // The exchange lets one caller through, so a second stop(), or the destructor after a stop(),
    // just logs.
    if (!running.exchange(false)) {
        console::log("[ipn::Server::stop()] Ignoring command to stop because we're not running");
        return;
    }
    console::log("[ipn::Server::stop()] Stopping IPN Server...");
    serving = false;
    std::thread finishing = std::move(socket_thread);
    if (finishing.joinable()) finishing.join();
    detach_bus_relay();
    console::log("[ipn::Server::stop()] IPN Server stopped");
}

void Server::detach_bus_relay() {
    if (!bus_relay) return;
    // Waits for a relay in progress; once the pointer is null, later events of this pipe no longer
    // touch the server.
    std::lock_guard lock(bus_relay->mutex);
    bus_relay->server = nullptr;
}

namespace {

// The server's TLS context: TLS 1.3 only, no session tickets. Returns the cause of a failure.
std::string configure_tls(ssl::context& tls, const Server& server) {
    SSL_CTX* native = tls.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    // Replaces OpenSSL's default prompt on the terminal, which would block this thread, and run()
    // with it, if the key file were encrypted.
    tls.set_password_callback(
        [](std::size_t, ssl::context::password_purpose) { return std::string(); });
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_tlsv1_2);

    error_code error;
    tls.use_certificate_chain_file(server.certificate_chain_file, error);
    if (error) {
        return "cannot load the certificate chain <" + server.certificate_chain_file +
               ">: " + error.message();
    }
    tls.use_private_key_file(server.private_key_file, ssl::context::pem, error);
    if (error) {
        return "cannot load the private key <" + server.private_key_file + ">: " + error.message();
    }
    tls.use_tmp_dh(asio::buffer(Server::dh_parameters), error);
    if (error) return "cannot load the Diffie-Hellman parameters: " + error.message();
    tls.set_options(SSL_OP_NO_TICKET);

    if (!server.verify_file.empty() && std::filesystem::exists(server.verify_file)) {
        tls.load_verify_file(server.verify_file, error);
        if (error) {
            return "cannot load the verify file <" + server.verify_file + ">: " + error.message();
        }
        // With verify_peer alone a client that presents no certificate would still be let in; the
        // second flag fails its handshake.
        tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        tls.set_default_verify_paths(error);
        if (error) return "cannot load the default verify paths: " + error.message();
    }
    return "";
}

}  // namespace

void Server::socket_thread_body(std::shared_ptr<std::promise<std::string>> started) {
    bool reported = false;
    try {
        console::log(SOCKET_THREAD + "Thread started");
        // The TLS context outlives the I/O context, whose end destroys the connections.
        std::optional<ssl::context> tls;
        asio::io_context context(ioc_count);
        tls.emplace(ssl::context::tls_server);

        std::string cause = configure_tls(*tls, *this);
        if (cause.empty()) {
            error_code error;
            const auto ip = asio::ip::make_address(address, error);
            // Names the step for the message below: the address "abc" with port 8080 gives "cannot
            // parse the address of the endpoint abc:8080: " and the error's text.
            std::string failed_step = "parse the address of";
            if (!error) {
                error = start_listener(*this, context, *tls, {ip, port}, failed_step);
            }
            if (error) {
                cause = "cannot " + failed_step + " the endpoint " + address + ":" +
                        std::to_string(port) + ": " + error.message();
            }
        }
        if (!cause.empty()) {
            console::error("IPN Server could not start: " + cause,
                           "ERROR tavro::ipn::Server::run()");
            // Set before set_value, so that the catch block cannot fulfil the promise a second
            // time.
            reported = true;
            started->set_value(cause);
            console::log(SOCKET_THREAD + "Thread finished");
            return;
        }

        // Must come before `serving` is set, because from then on broadcasts reach the fan-out.
        fanout->open(context);
        std::vector<std::thread> io_threads;
        // With an `ioc_count` of 8 the numbers run from 8 down to 2, which makes seven threads;
        // the socket thread does not run the context itself.
        for (int number = ioc_count; number >= 2; --number) {
            console::log(SOCKET_THREAD + "Starting IOC #" + std::to_string(number));
            io_threads.emplace_back(run_io_thread, std::ref(context));
        }
        // Set before the promise is fulfilled, so is_serving() is already true when run() returns.
        serving = true;
        reported = true;
        started->set_value("");

        while (running) std::this_thread::sleep_for(RUNNING_POLL);

        serving = false;
        // The I/O threads must still be running here, since they carry the close frames and the
        // clients' answers.
        close_websocket_sessions();
        // Makes run() return in each I/O thread without waiting for queued handlers, so the joins
        // below can finish.
        context.stop();
        for (std::size_t index = 0; index < io_threads.size(); ++index) {
            console::log(SOCKET_THREAD + "Awaiting IOC #" + std::to_string(index + 1) +
                         " to finish...");
            io_threads[index].join();
        }
        // Before the connections go with the I/O context: they leave through the fan-out.
        fanout->close();
        console::log(SOCKET_THREAD + "Thread finished");
    } catch (const std::exception& e) {
        console::exception(e, "tavro::ipn::Server::run()::socket_thread()");
        // Once the promise is fulfilled, another set_value would throw out of this handler and
        // terminate the process.
        if (!reported) started->set_value(e.what());
    }
}

void Server::close_websocket_sessions() {
    if (!fanout->close_members()) return;
    const auto end = std::chrono::steady_clock::now() + close_grace;
    // Ends as soon as the last session is gone, or at the deadline; the steady clock keeps the
    // wait unaffected by changes of the system time.
    while (websocket_sessions > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(CLOSE_POLL);
    }
}

void Server::relay(const std::shared_ptr<messaging::raw_event>& event) {
    if (!serving) return;
    // An event that names its source goes out unchanged; one without gets this instance's id
    // below.
    if (!event->source.empty()) return broadcast(event->dump());
    // The event is shared with every other pipe of the bus, so the source goes into a copy.
    messaging::raw_event filled(*event);
    filled.source = configuration->id;
    broadcast(filled.dump());
}

// A handler must not call this: dispatch() holds the same non-recursive mutex while handlers run.
// Subscribing a handler twice to one topic makes it run twice per event.
void Server::subscribe(const std::uint16_t& topic, const Handler& handler) {
    std::lock_guard lock(subscribers_mutex);
    subscribers.push_back({topic, handler});
}

void Server::subscribe(const std::vector<std::uint16_t>& topics, const Handler& handler) {
    std::lock_guard lock(subscribers_mutex);
    // One lock covers the whole list, so an event being dispatched sees none of the new entries.
    for (const auto topic : topics) subscribers.push_back({topic, handler});
}

void Server::register_event(const std::uint16_t&) {}

void Server::hook_on_client_connected(const ConnectedHook& hook) {
    // The list has no lock, and growing it while client_connected() walks it would invalidate that
    // loop.
    connected_hooks.push_back(hook);
}

void Server::hook_on_client_disconnected(const DisconnectedHook& hook) {
    disconnected_hooks.push_back(hook);
}

void Server::session_join(ServerWebSocketSession* session) {
    // The session must already be owned by a shared_ptr, so its constructor cannot join;
    // shared_from_this() would throw there.
    fanout->enroll(session->shared_from_this());
}

// The bare pointer is enough to remove a session, even when no shared owner is left.
void Server::session_leave(ServerWebSocketSession* session) { fanout->remove(session); }

void Server::broadcast(const std::shared_ptr<RawEvent>& event) {
    if (!serving) return;
    // The event is turned into text once, however many connections then share it.
    fanout->broadcast(std::make_shared<const std::string>(event->dump()));
}

void Server::broadcast(const std::string& frame) {
    if (!serving) return;
    fanout->broadcast(std::make_shared<const std::string>(frame));
}

void Server::broadcast(std::shared_ptr<const std::string> frame) {
    if (!serving) return;
    fanout->broadcast(std::move(frame));
}

// Not gated by `serving`, and neither is send_held(), so the pair stays matched when the server
// begins to stop between the two.
void Server::hold(ServerWebSocketSession& session) { fanout->hold(session.shared_from_this()); }

void Server::send_held(ServerWebSocketSession& session,
                       std::vector<std::shared_ptr<const std::string>> frames) {
    fanout->release(session.shared_from_this(), std::move(frames));
}

void Server::dispatch(ServerWebSocketSession* session, const std::shared_ptr<RawEvent>& event) {
    // Events from a connection that has not authenticated are dropped without an answer.
    if (!session->authenticated) return;
    std::lock_guard lock(subscribers_mutex);
    for (const auto& subscriber : subscribers) {
        // Matching handlers run one after another in subscription order, so a slow one delays the
        // dispatch of every connection; one that throws skips the rest, and the guard frees the
        // mutex.
        if (subscriber.topic == event->topic) subscriber.handler(this, session, event);
    }
}

void Server::client_connected(ServerWebSocketSession& session) {
    // Hooks run in the order they were added, on the caller's thread; one that throws keeps the
    // later ones from running.
    for (const auto& hook : connected_hooks) hook(*this, session);
}

void Server::client_disconnected(ServerWebSocketSession& session, const std::string& reason) {
    for (const auto& hook : disconnected_hooks) hook(*this, session, reason);
}

}  // namespace tavro::ipn
