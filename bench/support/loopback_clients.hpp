#pragma once

// Loopback TLS WebSocket clients and a bare reference server for the benchmarks of the IPN
// server. Their network code is compiled once, in the benchmarks' support library.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavro::bench {

using Clock = std::chrono::steady_clock;

constexpr std::size_t SEQUENCE_DIGITS = 13;

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The number in the last 13 characters of a frame.
inline std::size_t sequence_of(const std::string& frame) {
    return std::stoull(frame.substr(frame.size() - SEQUENCE_DIGITS));
}

// Clients that count the frames beginning with `prefix` and note when each numbered one arrives
// (the number of a frame being its last 13 characters, below `capacity`). They connect before
// the construction returns and read on four threads of their own.
class Receivers {
public:
    Receivers(std::uint16_t port, std::size_t count, std::size_t capacity, std::string prefix);
    ~Receivers();

    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;

    // Waits until every client has received `total` frames of the prefix.
    void wait_for(std::size_t total) {
        while (received.load(std::memory_order_acquire) < total * arrivals.size()) {
            std::this_thread::yield();
        }
    }

    // Waits until every client has received `count` frames of any kind.
    void wait_for_any(std::size_t count) {
        while (seen.load(std::memory_order_acquire) < count * arrivals.size()) {
            std::this_thread::yield();
        }
    }

    const std::string prefix;
    std::atomic<std::size_t> seen{0};
    std::atomic<std::size_t> received{0};
    // One row per client.
    std::vector<std::vector<std::int64_t>> arrivals;

private:
    struct Clients;
    std::unique_ptr<Clients> clients;
};

// A bare TLS 1.3 WebSocket server on 127.0.0.1, served by seven threads like the IPN server;
// each connection runs on a strand once its WebSocket is open.
class BareWebSocketServer {
public:
    enum class Serving {
        // Every message goes back to its sender as a text message, one write at a time.
        echo,
        // Messages are not read; `broadcast` sends to every connection.
        broadcast,
    };

    BareWebSocketServer(const std::string& certificate_chain_file,
                        const std::string& private_key_file, Serving serving);
    ~BareWebSocketServer();

    BareWebSocketServer(const BareWebSocketServer&) = delete;
    BareWebSocketServer& operator=(const BareWebSocketServer&) = delete;

    std::uint16_t port() const;

    // Waits until `count` connections have opened their WebSocket.
    void wait_for_sessions(std::size_t count);

    // Sends `text` to every open connection through a per-connection queue with one write in
    // flight, the frame shared by all.
    void broadcast(const std::string& text);

private:
    struct Endpoint;
    std::unique_ptr<Endpoint> endpoint;
};

// A blocking TLS WebSocket client: one message out, then messages in until its answer.
class RoundTripClient {
public:
    explicit RoundTripClient(std::uint16_t port);
    ~RoundTripClient();

    RoundTripClient(const RoundTripClient&) = delete;
    RoundTripClient& operator=(const RoundTripClient&) = delete;

    // Sends `command` and returns the nanoseconds until a message equal to `answer` arrived.
    std::int64_t call(const std::string& command, const std::string& answer);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

}  // namespace tavro::bench
