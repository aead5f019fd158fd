#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tavro::ipn {

// The TLS 1.3 WebSocket client of the venue connections. It runs at most one connection at a
// time, each on a detached thread of its own (the connection thread), which runs the network
// steps, every callback and every write of that connection. Any thread may call `connect`,
// `disconnect`, `reconnect` and `send`.
//
// Locks: `ready_mutex` is held by the connection thread for the whole life of a connection and is
// outermost (every callback runs under it); `members_mutex` guards the address parts, the reason
// and the current session and is held only for their own access.
class WebSocketClient {
public:
    class Session;

    // The address is any URI reference; its host name, path and port ("443" when none) are kept.
    // Throws the URL library's system error for an address that does not parse.
    explicit WebSocketClient(const std::string& address);
    // Neither disconnects nor waits: the owner keeps the client until no connection thread or
    // reconnect thread uses it.
    ~WebSocketClient();

    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Takes effect at the next `connect`; an address that does not parse throws and changes
    // nothing.
    void set_server_address(const std::string& address);

    // Starts a connection when the client is idle; does nothing in any other state. Blocks while a
    // previous connection thread is still finishing.
    void connect();
    // Closes a connecting or connected client; a non-empty reason is handed to the close callback.
    void disconnect(const std::string& reason);
    // On a thread of its own: disconnects, waits for the connection thread to end and for the
    // delay (counted from the call), then connects.
    void reconnect(const std::chrono::nanoseconds& delay, const std::string& reason);

    // Sends one text message while connected; in any other state the text is dropped. Sent from
    // the connection thread (from a callback), the text is handed to the stream before `send`
    // returns, so it goes out ahead of whatever the callback does next.
    void send(const std::string& text);
    void send(const std::shared_ptr<const std::string>& text);

    // True when no connection thread holds the client.
    bool is_ready() const;
    void wait_for_ready();

    // Calls the message callback with the text, when it is set.
    void notify_message(const std::string& text);

    std::string get_host() const;
    std::string get_path() const;
    std::string get_port() const;

    // The values of `state`.
    static constexpr std::int32_t IDLE = 1;
    static constexpr std::int32_t CONNECTING = 2;
    static constexpr std::int32_t CONNECTED = 3;
    static constexpr std::int32_t DISCONNECTING = 4;

    std::atomic<std::int32_t> state{IDLE};
    // Progress lines on the console; error boxes are printed regardless.
    std::atomic<bool> verbose{true};

    std::function<void(WebSocketClient*)> on_connected;
    std::function<void(WebSocketClient*, const std::string& reason)> on_disconnected;
    std::function<void(WebSocketClient*, const std::string& text)> on_message;

private:
    friend class Session;
    struct TlsContext;
    struct EventLoop;

    void ioc_thread(std::shared_ptr<EventLoop> loop, std::shared_ptr<Session> session);
    void reconnect_thread(std::chrono::nanoseconds delay, std::string reason);
    void wait_until_ready();

    std::string get_reason() const;
    void set_reason(const std::string& text);
    void set_reason_if_empty(const std::string& text);

    // Made once; every session's stream uses it.
    std::unique_ptr<TlsContext> tls;
    mutable std::mutex ready_mutex;

    mutable std::mutex members_mutex;
    // Each connection gets an event loop of its own, so that nothing left pending by an earlier
    // connection can run beside the next one. The session is released before its loop.
    std::shared_ptr<EventLoop> loop;
    std::shared_ptr<Session> session;
    std::string reason;
    std::string host;
    std::string path;
    std::string port;
};

}  // namespace tavro::ipn
