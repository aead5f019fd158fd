#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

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
    // Hands the text to the connection's strand and returns at once; frames shared by many
    // connections are one text.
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
    void on_accept(const boost::system::error_code& error);
    void do_read();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void on_send(std::shared_ptr<const std::string> text);
    void do_write();
    void on_write(const boost::system::error_code& error, std::size_t bytes);

    void send_greeting();
    void handle_message(const std::string& text);
    void handle_ipn_frame(const std::string& text);
    void handle_bus_frame(const std::string& text);
    void authenticate(const std::string& name, const std::string& password);

    Server* server;
    std::unique_ptr<Transport> transport;
    // Frames waiting to be written, oldest first; the first one is being written.
    std::deque<std::shared_ptr<const std::string>> write_queue;
    std::mutex write_queue_mutex;
};

}  // namespace tavro::ipn
