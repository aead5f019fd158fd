#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/instance_configuration.hpp"
#include "ipn/server_application.hpp"
#include "ipn/server_websocket_session.hpp"

namespace tavro::messaging {
class event_pipe;
struct raw_event;
}  // namespace tavro::messaging

namespace tavro::ipn {

struct RawEvent;
class Fanout;
// HTTP messages with a text body (ipn/server_http.hpp).
class HttpRequest;
class HttpResponse;

// The process's IPN endpoint: one TCP port on which every connection speaks TLS 1.3 and then
// either sends HTTP/1.1 requests or upgrades to a WebSocket that carries IPN frames.
//
// Threads: `run` and `stop` are called by the owner; the socket thread builds the endpoint and
// starts `ioc_count` - 1 I/O threads, which run every connection, each on a strand of its own;
// the bus relay runs on the message-bus pipe's thread; `broadcast` may be called from any thread:
// it hands the frame to the fan-out, which gives it to the connections on an I/O thread.
//
// Locks: the subscriber mutex is held while the handlers of one frame run; the fan-out's mutex
// only to queue or take frames and membership changes; a connection's write-queue mutex only for
// its queue. Lock order: the subscriber mutex or the bus relay's link, then the fan-out's mutex
// (both broadcast), never the other way; the fan-out takes a write-queue mutex without its own.
class Server {
public:
    // A command handler: the server, the client's connection and the received event.
    using Handler =
        std::function<void(Server*, ServerWebSocketSession*, const std::shared_ptr<RawEvent>&)>;
    using ConnectedHook = std::function<void(Server&, ServerWebSocketSession&)>;
    using DisconnectedHook =
        std::function<void(Server&, ServerWebSocketSession&, const std::string& reason)>;
    // Answers a request into the response; true when it did.
    using HttpHandler = std::function<bool(const HttpRequest&, HttpResponse&)>;

    struct Subscriber {
        std::uint16_t topic;
        Handler handler;
    };

    inline static const std::string MIME_TYPE_HTML = "text/html";
    inline static const std::string MIME_TYPE_JAVASCRIPT = "text/javascript";
    inline static const std::string MIME_TYPE_CSS = "text/css";
    inline static const std::string MIME_TYPE_SVG = "image/svg+xml";
    inline static const std::string MIME_TYPE_PNG = "image/png";
    inline static const std::string MIME_TYPE_JSON = "application/json";
    inline static const std::string MIME_TYPE_CSV = "text/csv";
    inline static const std::string MIME_TYPE_PLAIN = "text/plain";

    // The port keeps its low 16 bits. Starts nothing.
    Server(tavro::application kind, const int& port,
           std::shared_ptr<InstanceConfiguration> configuration,
           const std::string& certificate_chain_file = "",
           const std::string& private_key_file = "");
    // Stops the server first.
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Brings the endpoint up and returns once it serves; does nothing while running. Throws
    // tavro::exception, after cleaning up, when the TLS context or the listener cannot be made.
    void run();
    // Sends every WebSocket client a close with the code 1001 (going away), gives the clients
    // up to `close_grace` to answer, then stops the I/O threads, which ends every connection, and
    // returns when they have ended.
    void stop();

    void subscribe(const std::uint16_t& topic, const Handler& handler);
    void subscribe(const std::vector<std::uint16_t>& topics, const Handler& handler);
    // Callers may announce the topics they send; nothing is recorded.
    void register_event(const std::uint16_t& topic);
    // Both hook lists are complete before `run`.
    void hook_on_client_connected(const ConnectedHook& hook);
    void hook_on_client_disconnected(const DisconnectedHook& hook);

    // Sends one frame, shared by all, to every connection authenticated at the call. Returns at
    // once, whatever the number of connections.
    void broadcast(const std::string& frame);
    void broadcast(const std::shared_ptr<RawEvent>& event);
    // The same for a frame made in storage of its own, which the connections then share.
    void broadcast(std::shared_ptr<const std::string> frame);

    // A reply to one connection made of values read after `hold` (the adapter's snapshot): what
    // is broadcast or sent to the connection from `hold` on waits until `send_held` hands over
    // the reply's frames, which reach the connection first, as a broadcast reaches it (while it is
    // authenticated), so that every later change of a value comes after the value the reply read.
    // Both return at once; each `hold` is followed by one `send_held`.
    void hold(ServerWebSocketSession& session);
    void send_held(ServerWebSocketSession& session,
                   std::vector<std::shared_ptr<const std::string>> frames);

    // A connection receives broadcasts from its join on while it is authenticated; it joins again
    // when its authentication changes.
    void session_join(ServerWebSocketSession* session);
    void session_leave(ServerWebSocketSession* session);

    // The answer to one HTTP request that is not a WebSocket upgrade.
    HttpResponse handle_request(HttpRequest&& request) const;
    static void construct_bad_request_http_response(const HttpRequest& request,
                                                    HttpResponse& response,
                                                    const std::string& text);
    static void construct_not_found_http_response(const HttpRequest& request,
                                                  HttpResponse& response);
    static std::string get_mime_type(const std::filesystem::path& path);

    bool is_running() const { return running; }
    bool is_serving() const { return serving; }

    // The concurrency hint of the I/O context; ioc_count - 1 I/O threads serve it.
    std::uint8_t ioc_count = 8;
    // Bounds of one WebSocket connection, set before `run`: the bytes of frames waiting to be
    // written to it, the size of one message it sends, and the time from the first part of a
    // message to its last.
    std::size_t write_queue_limit = 16 * 1024 * 1024;
    std::size_t message_size_limit = 1024 * 1024;
    std::chrono::milliseconds message_time_limit{30000};
    // How long `stop` waits for the WebSocket clients to answer its close.
    std::chrono::milliseconds close_grace{1000};
    // IPv4, all interfaces.
    std::string address = "0.0.0.0";
    const std::uint16_t port;
    // The server's own kind.
    const tavro::application application;
    const std::shared_ptr<InstanceConfiguration> configuration;

    // Set before `run` and only read afterwards.
    std::string certificate_chain_file;
    std::string private_key_file;
    // PEM file of trusted client-certificate issuers; when set, clients must present one.
    std::string verify_file;
    // User name to password; checked only by a server of the core kind.
    std::map<std::string, std::string> users;
    std::vector<HttpHandler> get_handlers;
    HttpHandler post_handler;

    // One PEM block of PKCS #3 parameters.
    static const std::string dh_parameters;

private:
    friend class ServerWebSocketSession;
    friend class Fanout;

    // The bus relay's link to the server; cut when the run that made it ends, so the pipe (which
    // lives as long as the process) never reaches a stopped or destroyed server.
    struct BusRelay;

    // Builds the endpoint and serves until `stop`. `started` receives the empty text once the
    // endpoint serves, or the cause of the failure that kept it down.
    void socket_thread_body(std::shared_ptr<std::promise<std::string>> started);
    // Sends a bus event of any client to every authenticated client.
    void relay(const std::shared_ptr<messaging::raw_event>& event);
    void detach_bus_relay();
    // Closes every WebSocket connection with "going away" and waits, at most `close_grace`,
    // until they have ended.
    void close_websocket_sessions();

    void dispatch(ServerWebSocketSession* session, const std::shared_ptr<RawEvent>& event);
    void client_connected(ServerWebSocketSession& session);
    void client_disconnected(ServerWebSocketSession& session, const std::string& reason);

    std::atomic<bool> running{false};
    std::atomic<bool> serving{false};
    // The WebSocket connections that exist, closing ones included.
    std::atomic<std::size_t> websocket_sessions{0};
    std::thread socket_thread;
    std::shared_ptr<messaging::event_pipe> bus_pipe;
    std::shared_ptr<BusRelay> bus_relay;

    // The joined connections and the frames on their way to them.
    std::unique_ptr<Fanout> fanout;

    std::mutex subscribers_mutex;
    std::vector<Subscriber> subscribers;

    std::vector<ConnectedHook> connected_hooks;
    std::vector<DisconnectedHook> disconnected_hooks;
};

}  // namespace tavro::ipn
