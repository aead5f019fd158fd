#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "adapters/reconnect_spacing.hpp"
#include "ipn/websocket_client.hpp"

namespace tavro::adapters {

// One WebSocket connection of a venue with what guards it: its client, the spacing of its
// reopening, its keep-alive ping and, on a connection the venue logs in on, the time by which the
// login must be confirmed. The venue installs the client's callbacks and reports from them
// (`opened`, `frame_received`, `logged_in`, `closed`); the worker keeps the connection alive.
//
// Threads: the worker calls `keep_alive`, the connection thread reports, any thread may
// `reopen`. The flags and times are atomics and the spacing takes its own lock.
class VenueConnection {
public:
    using time_point = std::chrono::system_clock::time_point;

    struct Settings {
        // Sent after `ping_interval` in which the venue sent nothing (the first interval, when the
        // venue tells its own).
        std::string ping_text;
        std::chrono::nanoseconds ping_interval;
        // The longest pause after a failed attempt to open the connection.
        std::chrono::nanoseconds longest_pause;
        // How long the venue has to confirm the login; zero on a connection without one.
        std::chrono::nanoseconds login_timeout{0};
    };

    // The first ping is due one interval after `start`.
    VenueConnection(Settings settings, time_point start);

    // Waits for a reopening still under way.
    ~VenueConnection();
    VenueConnection(const VenueConnection&) = delete;
    VenueConnection& operator=(const VenueConnection&) = delete;

    // Worker, every cycle: opens the client when `may_connect` allows it, and sends the ping on an
    // open client whose ping is due.
    void keep_alive(time_point now);
    // True, counting an attempt as begun, when the client is idle and the spacing allows an
    // attempt at `now`. A connection whose login is overdue is closed first.
    bool may_connect(time_point now);
    // Closes the connection with `reason` and, on a thread of its own, opens it again as soon as
    // the spacing allows: at once after a connection that had succeeded. When the spacing holds
    // the attempt back, `keep_alive` makes it later. A reopening waits for the one before it on
    // its own thread: the caller never waits.
    void reopen(const std::string& reason, std::function<time_point()> clock);
    // Closes an open connection with `reason`, once a reopening under way has ended.
    void close(const std::string& reason);

    // The WebSocket is open: a connection without a login has succeeded; one with a login must
    // see it confirmed within the login time-out.
    void opened(time_point now);
    // Any frame from the venue: the ping waits a whole interval again.
    void frame_received(time_point now);
    // The venue told the period it expects pings at; it holds from the next ping on.
    void set_ping_interval(std::chrono::nanoseconds interval);
    std::chrono::nanoseconds ping_interval() const;
    // The venue answered the login: it is no longer overdue, however long the venue's own work
    // after it takes before `logged_in`.
    void login_answered();
    // The venue confirmed the login: the connection has succeeded.
    void logged_in();
    // Closes the connection with "Login refused: " and `why`.
    void refuse_login(const std::string& why);
    // The connection is not opened again before `until`.
    void hold_reopening_until(time_point until);
    // The connection has ended, however it ended.
    void closed(time_point now);

    bool is_open() const;
    bool is_logged_in() const;
    bool is_idle() const;
    // Idle, and its thread has let it go: the closing hook has run.
    bool has_ended() const;
    // `time_point::max()` while no login is awaited.
    time_point login_due() const;
    time_point next_ping() const;

    ipn::WebSocketClient client{""};

private:
    // Waits for the thread of the last reopening.
    void end_reopening();

    const Settings settings;
    ReconnectSpacing spacing;
    std::atomic<bool> open{false};
    std::atomic<bool> login_confirmed{false};
    std::atomic<time_point> ping_due;
    std::atomic<std::chrono::nanoseconds> current_ping_interval;
    std::atomic<time_point> login_deadline{time_point::max()};
    // The thread of the last reopening, which reads the caller's clock: joined by the next one
    // and before the connection ends, so that it never outlives what it reads.
    std::mutex reopening_mutex;
    std::thread reopening;
};

}  // namespace tavro::adapters
