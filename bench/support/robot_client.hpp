#pragma once

// A robot's connection to an IPN endpoint, for the benchmarks of the order road. Its network code
// is compiled in the benchmarks' support library.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavro::bench {

// One TLS 1.3 WebSocket connection to localhost that sends frames and notes, by the steady clock
// of the thread that reads them, when the frames it awaits arrive: a frame is awaited by the
// beginning of its text. It reads on a thread of its own; every member may be called from one
// other thread.
class RobotClient {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // Connects to localhost:`port` and returns once a frame beginning with `greeting_end` has
    // arrived; throws when it cannot connect, or when that frame does not come within 15 s.
    RobotClient(std::uint16_t port, const std::string& greeting_end);
    // Drops the connection.
    ~RobotClient();

    RobotClient(const RobotClient&) = delete;
    RobotClient& operator=(const RobotClient&) = delete;

    // Sends one text frame; frames go out in the order of the calls.
    void send(const std::string& frame);
    // Sends `frame` and returns when the connection's thread began writing it, waiting up to
    // `timeout` for that; nothing after the time-out.
    std::optional<time_point> send_timed(const std::string& frame,
                                         std::chrono::milliseconds timeout);
    // The first frame beginning with `prefix` that arrives from now on is noted.
    void await(const std::string& prefix);
    // When the frame awaited with `prefix` arrived, waiting up to `timeout` for it; nothing when
    // it did not come. The prefix is awaited no more. `bytes_read`, when given, is set to the
    // bytes of the messages read up to and with that frame.
    std::optional<time_point> arrival(const std::string& prefix, std::chrono::milliseconds timeout,
                                      std::size_t* bytes_read = nullptr);
    // The bytes of the messages read so far.
    std::size_t bytes_read();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

}  // namespace tavro::bench
