/*
 * Keeps one WebSocket connection over TLS and reports to its owner through callbacks. connect
 * makes a fresh event loop and Session, starts the name lookup and hands both to a detached
 * thread, where each set-up step starts the next until reads and queued writes run side by side.
 * send and disconnect reach the session by passing work to its strand. The state goes from IDLE to
 * CONNECTING and CONNECTED, to DISCONNECTING when a close is asked for, and back to IDLE once the
 * loop has returned. The thread holds ready_mutex while it runs, which keeps a new connection from
 * overlapping the old one.
 */
#include "ipn/websocket_client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <thread>
#include <utility>

#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "foundation/time_text.hpp"

namespace tavro::ipn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Also the precision of the waits: a waiting thread may notice up to about 100 ms late that the
// client is ready or that a delay is over.
constexpr std::chrono::milliseconds READY_POLL{100};
// Applies to the TCP connect, the TLS handshake and the WebSocket handshake separately, so the
// three together may take up to 180 s after the name is resolved.
constexpr std::chrono::seconds SETUP_TIMEOUT{60};
// With keep-alive pings on, a ping goes out after half of this, 15 s of silence, and the
// connection times out if nothing has come by 30 s.
constexpr std::chrono::seconds IDLE_TIMEOUT{30};

}  // namespace

// Made once in the constructor and lent to each new Session, so its protocol and certificate
// settings hold for all connections of the client.
struct WebSocketClient::TlsContext {
    ssl::context context{ssl::context::tls_client};
};

// Each connect makes a new one, because end() stops the loop and a stopped io_context runs nothing
// until it is restarted. The 1 tells asio that a single thread runs it.
struct WebSocketClient::EventLoop {
    asio::io_context context{1};
};

// One connection: resolve, connect, TLS and WebSocket handshakes, then one read after another.
// Every step runs on the connection thread; the client outlives every session.
class WebSocketClient::Session : public std::enable_shared_from_this<Session> {
public:
    // The timer shares the stream's strand, so its handler cannot overlap the stream's handlers.
    // It takes the executor from the stream, which must therefore be declared before it.
    Session(WebSocketClient* client, asio::io_context& context, ssl::context& tls)
        : client(client),
          loop_context(context),
          resolver(asio::make_strand(context)),
          stream(asio::make_strand(context), tls),
          setup_timer(stream.get_executor()) {}

    void run();
    // On the connection thread the text is queued at once; from any other thread it is posted.
    void dispatch_send(std::shared_ptr<const std::string> text);
    void post_close();
    // Closes the socket; for the connection thread once its loop has returned.
    void shut_down();

    // Copied from the client by connect before run() and left unchanged afterwards, so the steps
    // read them without a lock even if the client is given a new address.
    std::string host;
    std::string path;
    std::string port;

private:
    void on_resolve(const error_code& error, const tcp::resolver::results_type& results);
    void on_connect(const error_code& error, const tcp::endpoint& endpoint);
    void on_ssl_handshake(const error_code& error);
    void on_websocket_handshake(const error_code& error);
    void do_read();
    void on_read(const error_code& error, std::size_t bytes);
    void on_send(std::shared_ptr<const std::string> text);
    void do_write();
    void on_write(const error_code& error, std::size_t bytes);
    void on_close(const error_code& error);

    void log(const std::string& line) const;
    // Connecting and the TLS handshake must each end within the set-up time-out.
    void arm_setup_timer();
    std::string failure_text(const error_code& error) const;
    // The connection is over: the connection thread's loop returns.
    void end();
    // A set-up step failed: report it, record the reason and start nothing further.
    void fail(const std::string& title, const std::string& message);
    // A close asked for during set-up stops the attempt: the pending step ends the connection.
    void stop_setup();
    bool setup_stopped();

    WebSocketClient* client;
    asio::io_context& loop_context;
    tcp::resolver resolver;
    websocket::stream<ssl::stream<tcp::socket>> stream;
    asio::steady_timer setup_timer;
    // Set when the set-up timer closes the socket, so that failure_text can name the time-out
    // instead of the aborted operation.
    bool timed_out = false;
    beast::flat_buffer buffer;
    // Oldest first. The front text is the one being written and stays until on_write, because the
    // write refers to its characters without copying them.
    std::deque<std::shared_ptr<const std::string>> write_queue;
    std::mutex queue_mutex;
    // A closing handshake was started.
    bool closing = false;
    // A close was asked for before the WebSocket was open.
    bool stop_requested = false;
};

void WebSocketClient::Session::log(const std::string& line) const {
    if (client->verbose) console::log("[WebSocketClient] " + line);
}

// The reason is recorded before the loop is stopped, so that ioc_thread finds it when it reports
// the connection as down.
void WebSocketClient::Session::fail(const std::string& title, const std::string& message) {
    console::error(message, title);
    client->set_reason(message);
    end();
}

// Handlers still waiting are not run after this; they are dropped when the loop is destroyed.
// ioc_thread goes on from its run() call and closes the socket.
void WebSocketClient::Session::end() {
    // The WebSocket's own timer can stay armed after a failure and would hold the loop open.
    loop_context.stop();
}

// Whichever step is pending, lookup, connect or handshake, completes with an error, and its
// handler finds stop_requested through setup_stopped.
void WebSocketClient::Session::stop_setup() {
    stop_requested = true;
    resolver.cancel();
    setup_timer.cancel();
    error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
}

// The set-up handlers ask this before they look at their error, so that a close that was asked for
// is not reported as a failure.
bool WebSocketClient::Session::setup_stopped() {
    if (stop_requested) end();
    return stop_requested;
}

void WebSocketClient::Session::shut_down() {
    error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
}

// Called by connect on its caller's thread, before the connection thread exists. The pending
// lookup gives the loop work to wait for. If the host name cannot be set, the loop is already
// stopped when the thread starts, and the thread goes straight to reporting the end.
void WebSocketClient::Session::run() {
    log("Connecting to WebSocket Server <" + host + ":" + port + path + ">...");
    SSL* tls_session = stream.next_layer().native_handle();
    // The venue must prove it is the named host: SNI, and the certificate checked against it.
    if (!SSL_set_tlsext_host_name(tls_session, host.c_str()) ||
        !SSL_set1_host(tls_session, host.c_str())) {
        const error_code error(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
        fail("ERROR tavro::ipn::WebSocketClient::run()", error.message());
        return;
    }
    // Accepts a star just as a whole label of the certificate's name: *.example can match,
    // www*.example cannot.
    SSL_set_hostflags(tls_session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    log("Resolving hostname...");
    resolver.async_resolve(host, port,
                           beast::bind_front_handler(&Session::on_resolve, shared_from_this()));
}

// Setting a new expiry cancels the earlier wait, so each step gets its full time: if connecting
// took 50 s, the TLS handshake still has 60 s.
void WebSocketClient::Session::arm_setup_timer() {
    setup_timer.expires_after(SETUP_TIMEOUT);
    setup_timer.async_wait([self = shared_from_this()](const error_code& error) {
        // An error here means that the wait was cancelled or armed anew, not that time ran out.
        if (error) return;
        // Set before the socket is closed; closing makes the pending step fail, and its handler
        // then reports the time-out through failure_text.
        self->timed_out = true;
        error_code ignored;
        beast::get_lowest_layer(self->stream).close(ignored);
    });
}

std::string WebSocketClient::Session::failure_text(const error_code& error) const {
    return timed_out ? error_code(beast::error::timeout).message() : error.message();
}

void WebSocketClient::Session::on_resolve(const error_code& error,
                                          const tcp::resolver::results_type& results) {
    if (setup_stopped()) return;
    if (error) return fail("ERROR tavro::ipn::WebSocketClient::on_resolve()", error.message());
    log("Hostname resolved");
    arm_setup_timer();
    log("Connecting to server...");
    // Tries the resolved endpoints in turn until one connects; the one timer covers all of them
    // together.
    asio::async_connect(beast::get_lowest_layer(stream), results,
                        beast::bind_front_handler(&Session::on_connect, shared_from_this()));
}

void WebSocketClient::Session::on_connect(const error_code& error, const tcp::endpoint&) {
    if (setup_stopped()) return;
    if (error) {
        return fail("ERROR tavro::ipn::WebSocketClient::on_connect()", failure_text(error));
    }
    log("Connected to server");
    error_code ignored;
    // Sends small frames without waiting to gather more data. A failure is ignored, as the
    // connection works without the option.
    beast::get_lowest_layer(stream).set_option(tcp::no_delay(true), ignored);
    arm_setup_timer();
    log("Performing SSL handshake...");
    stream.next_layer().async_handshake(
        ssl::stream_base::client,
        beast::bind_front_handler(&Session::on_ssl_handshake, shared_from_this()));
}

void WebSocketClient::Session::on_ssl_handshake(const error_code& error) {
    // The WebSocket handshake has its own time-out, set below, so this timer must not fire into
    // it.
    setup_timer.cancel();
    if (setup_stopped()) return;
    if (error) {
        // The handshake error alone is general; the verification result tells why the certificate
        // was refused, for instance that it has expired. A time-out goes first, as the result then
        // says nothing about the failure.
        const long verification = SSL_get_verify_result(stream.next_layer().native_handle());
        if (!timed_out && verification != X509_V_OK) {
            return fail("ERROR tavro::ipn::WebSocketClient::on_ssl_handshake()",
                        "The certificate of <" + host +
                            "> is not trusted: " + X509_verify_cert_error_string(verification));
        }
        return fail("ERROR tavro::ipn::WebSocketClient::on_ssl_handshake()", failure_text(error));
    }
    log("SSL Handshake is done");
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = SETUP_TIMEOUT;
    timeouts.idle_timeout = IDLE_TIMEOUT;
    timeouts.keep_alive_pings = true;
    stream.set_option(timeouts);
    // The upgrade request carries only the headers the protocol needs.
    stream.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    log("Performing WebSocket handshake...");
    // A request line needs a target; an address without a path asks for the root.
    stream.async_handshake(
        host + ":" + port, path.empty() ? "/" : path,
        beast::bind_front_handler(&Session::on_websocket_handshake, shared_from_this()));
}

void WebSocketClient::Session::on_websocket_handshake(const error_code& error) {
    if (setup_stopped()) return;
    if (error) {
        return fail("ERROR tavro::ipn::WebSocketClient::on_websocket_handshake()", error.message());
    }
    // A disconnect that came during the handshake has its close on the way: keep reading until
    // it completes, without becoming connected.
    std::int32_t connecting = CONNECTING;
    if (!client->state.compare_exchange_strong(connecting, CONNECTED)) return do_read();
    log("Connection to WebSocket Server <" + host + path + "> at port <" + port +
        "> established successfully");
    // Called after the state became CONNECTED, so that send works inside it, and before the first
    // read, so that no message arrives ahead of it.
    if (client->on_connected) client->on_connected(client);
    do_read();
}

void WebSocketClient::Session::do_read() {
    stream.async_read(buffer, beast::bind_front_handler(&Session::on_read, shared_from_this()));
}

// One read is pending at a time, and the next starts after on_message returns, so messages are
// handed over in order and a slow callback holds up the connection. An exception from the callback
// leaves through the loop's run() and ends the connection in ioc_thread.
void WebSocketClient::Session::on_read(const error_code& error, std::size_t) {
    if (!error) {
        const std::string text = beast::buffers_to_string(buffer.data());
        // The next read appends to the buffer, so the message must be removed or it would come
        // again in front of the next one.
        buffer.consume(buffer.size());
        if (client->on_message) client->on_message(client, text);
        do_read();
        return;
    }
    // Only the closing handshake counts as a normal close; a TLS stream cut short (whose error
    // shares the value 1 in its own category) is a failure.
    if (error == websocket::error::closed && client->get_reason().empty()) {
        // Checks for emptiness again under the lock, because a disconnect on another thread may
        // have set its reason since the test above.
        client->set_reason_if_empty("Normally closed by server");
        log("Reading failed: connection is normally closed by server");
    } else {
        console::error(error.message(), "ERROR tavro::ipn::WebSocketClient::on_read()");
        client->set_reason_if_empty(error.message());
    }
    // A closing handshake under way ends the connection when it completes.
    if (!closing) end();
}

// A text sent from a callback is queued in place and can go ahead of one that another thread
// posted a moment earlier.
void WebSocketClient::Session::dispatch_send(std::shared_ptr<const std::string> text) {
    asio::dispatch(
        stream.get_executor(),
        beast::bind_front_handler(&Session::on_send, shared_from_this(), std::move(text)));
}

void WebSocketClient::Session::on_send(std::shared_ptr<const std::string> text) {
    {
        std::lock_guard lock(queue_mutex);
        write_queue.push_back(std::move(text));
        // With more than one text in the queue a write is already under way, and on_write will
        // reach this one. Of three texts sent in a row, the first starts writing and the other two
        // just wait.
        if (write_queue.size() > 1) return;
    }
    // Outside the block above, because do_write takes the same mutex, which is not recursive.
    do_write();
}

void WebSocketClient::Session::do_write() {
    std::lock_guard lock(queue_mutex);
    if (write_queue.empty()) return;
    stream.text(true);
    stream.async_write(asio::buffer(*write_queue.front()),
                       beast::bind_front_handler(&Session::on_write, shared_from_this()));
}

void WebSocketClient::Session::on_write(const error_code& error, std::size_t) {
    if (error) {
        // The failed text stays first, so nothing more is written; the read ends the connection.
        console::error(error.message(), "ERROR tavro::ipn::WebSocketClient::on_write()");
        client->set_reason_if_empty(error.message());
        return;
    }
    {
        std::lock_guard lock(queue_mutex);
        // Removed only now that the write is complete; this may free the text.
        write_queue.pop_front();
    }
    do_write();
}

void WebSocketClient::Session::post_close() {
    // Posted, so it does not run inside the caller, which in disconnect still holds members_mutex.
    asio::post(stream.get_executor(), [self = shared_from_this()] {
        // A repeated request does nothing. connect and disconnect may both ask for the same close,
        // and a second closing handshake must not be started.
        if (self->closing || self->stop_requested) return;
        // Before the WebSocket is open there is no closing handshake to make, so the attempt is
        // broken off instead.
        if (!self->stream.is_open()) return self->stop_setup();
        // Tells on_read not to stop the loop when the read ends, which would cut off the closing
        // handshake before on_close.
        self->closing = true;
        self->stream.async_close(websocket::close_code::normal,
                                 beast::bind_front_handler(&Session::on_close, self));
    });
}

void WebSocketClient::Session::on_close(const error_code& error) {
    if (error) {
        client->set_reason_if_empty(error.message());
        console::error(error.message(), "ERROR tavro::ipn::WebSocketClient::on_close()");
    } else {
        client->set_reason_if_empty("Normally closed by client");
        log("WebSocket connection is closed gracefully");
    }
    // Ends the connection thread's loop at once, whatever is still pending.
    end();
}

WebSocketClient::WebSocketClient(const std::string& address) : tls(std::make_unique<TlsContext>()) {
    SSL_CTX* context = tls->context.native_handle();
    // With the lowest and the highest version equal, only TLS 1.3 is negotiated; a server without
    // it fails the handshake.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    tls->context.set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                             ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                             ssl::context::no_tlsv1_2);
    // The system's trust store, or the file or folder named by SSL_CERT_FILE or SSL_CERT_DIR.
    tls->context.set_default_verify_paths();
    // Makes the handshake fail on a certificate that does not lead to the trust store; the host
    // name is checked by what run() sets.
    tls->context.set_verify_mode(ssl::verify_peer);
    set_server_address(address);
}

// Defined here because the unique_ptr member needs the complete TlsContext to delete it. It does
// not wait for the detached threads, so the client must outlive them.
WebSocketClient::~WebSocketClient() = default;

// Takes effect at the next connect; a live session keeps its own copy. An address that cannot be
// parsed makes value() throw before anything is changed. A missing or empty port becomes 443.
void WebSocketClient::set_server_address(const std::string& address) {
    const boost::urls::url_view url = boost::urls::parse_uri_reference(address).value();
    std::lock_guard lock(members_mutex);
    host = std::string(url.encoded_host_name());
    path = std::string(url.encoded_path());
    port = url.has_port() && !url.port().empty() ? std::string(url.port()) : "443";
}

std::string WebSocketClient::get_host() const {
    std::lock_guard lock(members_mutex);
    return host;
}

std::string WebSocketClient::get_path() const {
    std::lock_guard lock(members_mutex);
    return path;
}

std::string WebSocketClient::get_port() const {
    std::lock_guard lock(members_mutex);
    return port;
}

std::string WebSocketClient::get_reason() const {
    std::lock_guard lock(members_mutex);
    return reason;
}

void WebSocketClient::set_reason(const std::string& text) {
    std::lock_guard lock(members_mutex);
    reason = text;
}

// Keeps the first cause: when a write fails and the read then ends with another error, the write's
// error stays.
void WebSocketClient::set_reason_if_empty(const std::string& text) {
    std::lock_guard lock(members_mutex);
    if (reason.empty()) reason = text;
}

void WebSocketClient::wait_until_ready() {
    while (!is_ready()) std::this_thread::sleep_for(READY_POLL);
}

void WebSocketClient::connect() {
    std::int32_t idle = IDLE;
    // Of several callers one wins the step from IDLE; the others, and a call on a live connection,
    // return without effect.
    if (!state.compare_exchange_strong(idle, CONNECTING)) return;
    if (verbose) console::log("[WebSocketClient] Connect procedure initiated");
    set_reason("");
    // Blocks until the previous connection thread has ended, its on_disconnected callback
    // included.
    wait_until_ready();

    auto next_loop = std::make_shared<EventLoop>();
    auto next_session = std::make_shared<Session>(this, next_loop->context, tls->context);
    std::shared_ptr<EventLoop> previous_loop;
    std::shared_ptr<Session> previous_session;
    {
        // Session, loop and address are exchanged under one lock, so send and disconnect find
        // either the old session or the new one.
        std::lock_guard lock(members_mutex);
        next_session->host = host;
        next_session->path = path;
        next_session->port = port;
        previous_session = std::exchange(session, next_session);
        previous_loop = std::exchange(loop, next_loop);
    }
    // The previous session goes before its loop, whose destruction drops what was left pending.
    previous_session.reset();
    previous_loop.reset();

    next_session->run();
    // A disconnect that came before the session was current has not reached it.
    if (state == DISCONNECTING) next_session->post_close();
    std::thread(&WebSocketClient::ioc_thread, this, std::move(next_loop), std::move(next_session))
        .detach();
}

void WebSocketClient::ioc_thread(std::shared_ptr<EventLoop> connection_loop,
                                 std::shared_ptr<Session> connection) {
    // Held until the function returns, so is_ready stays false through on_disconnected as well.
    std::lock_guard ready(ready_mutex);
    try {
        connection_loop->context.run();
    } catch (tavro::exception& e) {
        e.stacktrace.push_back("tavro::ipn::WebSocketClient::ioc_thread()");
        console::exception(e, "");
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), "tavro::ipn::WebSocketClient::ioc_thread()"),
                           "");
    }
    // After an exception the loop has left the connection open.
    connection->shut_down();
    // Lets a new connect pass its state check, but it still waits for ready_mutex until this
    // thread is done.
    state = IDLE;
    const std::string last_reason = get_reason();
    if (verbose) {
        console::log("[WebSocketClient] Connection to WebSocket Server <" + connection->host +
                     connection->path + ":" + connection->port +
                     "> is down: " + (last_reason.empty() ? "Normally closed" : last_reason));
    }
    // Gives up just this thread's shares; the client keeps the session and loop until the next
    // connect replaces them.
    connection.reset();
    connection_loop.reset();
    try {
        if (on_disconnected) on_disconnected(this, last_reason);
    } catch (const tavro::exception& e) {
        console::exception(e, "tavro::ipn::WebSocketClient::ioc_thread()");
    } catch (const std::exception& e) {
        console::exception(e, "tavro::ipn::WebSocketClient::ioc_thread()");
    }
}

void WebSocketClient::disconnect(const std::string& text) {
    std::int32_t current = state;
    // A failed exchange reloads current, so the test is repeated on the fresh state. One caller at
    // most wins and goes on to close the connection.
    do {
        if (current != CONNECTING && current != CONNECTED) return;
    } while (!state.compare_exchange_weak(current, DISCONNECTING));
    if (!text.empty()) set_reason(text);
    if (verbose) console::log("[WebSocketClient] Disconnect procedure initiated");
    std::lock_guard lock(members_mutex);
    // The session is null before the first connect has made one; connect then sees DISCONNECTING
    // itself and posts the close.
    if (session) session->post_close();
}

// Waits on a thread of its own, so a callback on the connection thread may call it: that thread
// has to finish before the client becomes ready.
void WebSocketClient::reconnect(const std::chrono::nanoseconds& delay, const std::string& text) {
    std::thread(&WebSocketClient::reconnect_thread, this, delay, text).detach();
}

void WebSocketClient::reconnect_thread(std::chrono::nanoseconds delay, std::string text) {
    try {
        if (verbose) console::log("[WebSocketClient] Reconnect sequence started...");
        disconnect(text);
        // The delay counts from here and includes the time to close: with 5 s asked for and 2 s
        // spent closing, 3 s remain; after 6 s of closing it connects at once.
        const auto due = std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
        if (verbose) {
            console::log(
                "[WebSocketClient] Awaiting for WebSocket client to be ready for connect...");
        }
        wait_until_ready();
        if (std::chrono::system_clock::now() < due) {
            if (verbose) {
                console::log("[WebSocketClient] Reconnect is delayed until <" +
                             iso_utc_milliseconds(due) + ">...");
            }
            while (std::chrono::system_clock::now() < due) std::this_thread::sleep_for(READY_POLL);
        }
        if (verbose) console::log("[WebSocketClient] Reconnect sequence finished");
        connect();
    } catch (const tavro::exception& e) {
        console::exception(e, "tavro::ipn::WebSocketClient::reconnect()");
    } catch (const std::exception& e) {
        console::exception(e, "tavro::ipn::WebSocketClient::reconnect()");
    }
}

void WebSocketClient::send(const std::string& text) {
    send(std::make_shared<const std::string>(text));
}

void WebSocketClient::send(const std::shared_ptr<const std::string>& text) {
    // Texts sent outside CONNECTED are dropped without notice; none are kept for a later
    // connection.
    if (state != CONNECTED) return;
    // On the connection thread on_send can run in place under this lock, so nothing it calls may
    // take members_mutex. Where both locks are held, queue_mutex comes second.
    std::lock_guard lock(members_mutex);
    if (session) session->dispatch_send(text);
}

// Tells whether a connection thread holds the mutex, not whether the client is connected. A false
// may also come from another caller's brief probe, so wait_until_ready simply asks again.
bool WebSocketClient::is_ready() const {
    if (!ready_mutex.try_lock()) return false;
    ready_mutex.unlock();
    return true;
}

void WebSocketClient::wait_for_ready() { wait_until_ready(); }

// Hands the text to the message callback on the caller's own thread, with no connection needed.
void WebSocketClient::notify_message(const std::string& text) {
    if (on_message) on_message(this, text);
}

}  // namespace tavro::ipn
