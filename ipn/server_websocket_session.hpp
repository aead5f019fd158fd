#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/uid.hpp"

namespace boost::system {
class error_code;
}  // namespace boost::system

namespace tavro::ipn {

class Server;
class HttpRequest;

// One IPN client: a WebSocket over TLS upgraded from an HTTPS request. It greets the client,
// reads its frames one after another (IPN frames to the subscribers and hooks, bus frames to the
// message bus) and writes what it is sent through a queue, one write at a time. Every step runs
// on the connection's strand; `send` may be called from any thread. It lives as long as one of
// its pending operations holds it.
//
// A connection that lets more than the server's `write_queue_limit` bytes wait unsent, sends a
// message over `message_size_limit` bytes, or takes longer than `message_time_limit` to complete
// one is closed, with a console line naming it. The reply it asked for (the adapter's snapshot),
// which may be larger, does not count while it waits, unless an earlier one still waits.
class ServerWebSocketSession : public std::enable_shared_from_this<ServerWebSocketSession> {
public:
    // The WebSocket stream and its read buffer.
    struct Transport;

    ServerWebSocketSession(Server* server, std::unique_ptr<Transport> transport);
    // Leaves the server's session set.
    ~ServerWebSocketSession();

    ServerWebSocketSession(const ServerWebSocketSession&) = delete;
    ServerWebSocketSession& operator=(const ServerWebSocketSession&) = delete;

    // Accepts the upgrade with the request that the HTTPS session already read.
    void do_accept(HttpRequest&& request);

    void send(const std::string& text);
    // Queues the text behind every broadcast made before and returns at once; frames shared by
    // many connections are one text.
    void send(const std::shared_ptr<const std::string>& text);

    // Names the connection in the log.
    const uid session_id;
    // What the client's handshakes told; written and read on the connection's strand.
    int application = 0;
    std::string instance_id;
    std::string version;
    uid reported_uid;
    std::string username;
    // Read by `Server::broadcast` from any thread.
    std::atomic<bool> authenticated;

private:
    friend class Fanout;

    void on_accept(const boost::system::error_code& error);
    void do_read();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void on_message_deadline();
    // Appends the frames to the write queue; called by the server's fan-out, one call at a time.
    // A reply's frames are left out of the queue's bound while no earlier reply waits.
    void deliver(const std::vector<std::shared_ptr<const std::string>>& frames, bool reply = false);
    void do_write();
    void on_write(const boost::system::error_code& error, std::size_t bytes);
    // Ends the connection at once: a client that overran a bound gets no closing handshake.
    void cut_off(const std::string& why);
    // Starts the closing handshake with the code 1001 (going away), on the connection's strand.
    void close_going_away();

    void send_greeting();
    void handle_message(const std::string& text);
    void handle_ipn_frame(const std::string& text);
    void handle_bus_frame(const std::string& text);
    void authenticate(const std::string& name, const std::string& password);

    Server* server;
    std::unique_ptr<Transport> transport;
    // A message has begun to arrive and is not complete yet; on the strand.
    bool message_started = false;
    // The server has begun the closing handshake; on the strand.
    bool going_away = false;

    struct Queued {
        std::shared_ptr<const std::string> frame;
        // Counted in `queued_bytes`; otherwise in `reply_bytes`.
        bool counted;
    };
    std::mutex write_queue_mutex;
    // Guarded by write_queue_mutex: frames waiting to be written, oldest first (the first one is
    // being written while `writing` is set), their size in bytes, that of the reply among them
    // apart, and whether the writing has ended for good (a write failed or the queue overran its
    // bound).
    std::deque<Queued> write_queue;
    std::size_t queued_bytes = 0;
    std::size_t reply_bytes = 0;
    bool writing = false;
    bool write_closed = false;
};

}  // namespace tavro::ipn
