#include "adapters/venue_connection.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>

#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr VenueConnection::time_point NO_LOGIN_DUE = VenueConnection::time_point::max();
constexpr std::chrono::milliseconds REOPEN_POLL{10};

}  // namespace

VenueConnection::VenueConnection(Settings connection_settings, time_point start)
    : settings(std::move(connection_settings)),
      spacing(settings.longest_pause),
      ping_due(start + settings.ping_interval),
      current_ping_interval(settings.ping_interval) {}

void VenueConnection::keep_alive(time_point now) {
    if (may_connect(now)) client.connect();
    if (client.state == ipn::WebSocketClient::CONNECTED && now >= ping_due.load()) {
        client.send(std::make_shared<const std::string>(settings.ping_text));
        ping_due = now + current_ping_interval.load();
    }
}

bool VenueConnection::may_connect(time_point now) {
    if (settings.login_timeout.count() > 0 && client.state == ipn::WebSocketClient::CONNECTED &&
        !login_confirmed && now >= login_deadline.load()) {
        refuse_login(
            "no answer to the login within " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(settings.login_timeout).count()) +
            " s");
    }
    if (client.state != ipn::WebSocketClient::IDLE) return false;
    return spacing.try_begin(now);
}

VenueConnection::~VenueConnection() { end_reopening(); }

void VenueConnection::end_reopening() {
    std::lock_guard lock(reopening_mutex);
    if (reopening.joinable()) reopening.join();
}

void VenueConnection::reopen(const std::string& reason, std::function<time_point()> clock) {
    std::lock_guard lock(reopening_mutex);
    // The client's own reconnect would open it whatever the spacing says. The reopening before
    // this one is waited for on the new thread, as it may wait for a close the venue is slow to
    // answer.
    reopening = std::thread(
        [this, before = std::move(reopening), reason, clock = std::move(clock)]() mutable {
            if (before.joinable()) before.join();
            try {
                client.disconnect(reason);
                // The worker opens an idle client too, and may do so before this thread sees it
                // ready: that opening is the reopening, and waiting for the client to be ready
                // again would last as long as the new connection (and hold up the next reopening).
                while (!client.is_ready()) {
                    const std::int32_t state = client.state;
                    if (state == ipn::WebSocketClient::CONNECTING ||
                        state == ipn::WebSocketClient::CONNECTED) {
                        return;
                    }
                    std::this_thread::sleep_for(REOPEN_POLL);
                }
                if (may_connect(clock())) client.connect();
            } catch (const tavro::exception& e) {
                console::exception(e, "tavro::adapters::VenueConnection::reopen()");
            } catch (const std::exception& e) {
                console::exception(e, "tavro::adapters::VenueConnection::reopen()");
            }
        });
}

void VenueConnection::close(const std::string& reason) {
    // A reopening under way would open the connection again behind the close. The adapter is not
    // destroyed when the process ends, so the shutdown is also where the thread is joined.
    end_reopening();
    if (client.state == ipn::WebSocketClient::CONNECTED) client.disconnect(reason);
}

void VenueConnection::opened(time_point now) {
    open = true;
    if (settings.login_timeout.count() > 0) {
        login_deadline = now + settings.login_timeout;
    } else {
        spacing.succeeded();
    }
}

void VenueConnection::frame_received(time_point now) {
    ping_due = now + current_ping_interval.load();
}

void VenueConnection::set_ping_interval(std::chrono::nanoseconds interval) {
    current_ping_interval = interval;
}

std::chrono::nanoseconds VenueConnection::ping_interval() const {
    return current_ping_interval.load();
}

void VenueConnection::login_answered() { login_deadline = NO_LOGIN_DUE; }

void VenueConnection::logged_in() {
    login_confirmed = true;
    login_deadline = NO_LOGIN_DUE;
    spacing.succeeded();
}

void VenueConnection::refuse_login(const std::string& why) {
    login_deadline = NO_LOGIN_DUE;
    client.disconnect("Login refused: " + why);
}

void VenueConnection::hold_reopening_until(time_point until) { spacing.hold_until(until); }

void VenueConnection::closed(time_point now) {
    open = false;
    login_confirmed = false;
    login_deadline = NO_LOGIN_DUE;
    spacing.ended(now);
}

bool VenueConnection::is_open() const { return open; }

bool VenueConnection::is_logged_in() const { return login_confirmed; }

bool VenueConnection::is_idle() const { return client.state == ipn::WebSocketClient::IDLE; }

bool VenueConnection::has_ended() const { return is_idle() && client.is_ready(); }

VenueConnection::time_point VenueConnection::login_due() const { return login_deadline; }

VenueConnection::time_point VenueConnection::next_ping() const { return ping_due; }

}  // namespace tavro::adapters
