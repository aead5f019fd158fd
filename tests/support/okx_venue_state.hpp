#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "support/okx_venue.hpp"

namespace tavro::test {

// One connection of the venue, as the rest of the venue sees it. Its operations may be
// called from any thread.
class OkxVenueConnection {
public:
    virtual ~OkxVenueConnection() = default;
    virtual void send(const std::string& text) = 0;
    // The WebSocket closing handshake with code 1000.
    virtual void close() = 0;
    // Ends the TCP connection without any closing handshake.
    virtual void drop() = 0;
    virtual const std::string& path() const = 0;
};

struct OkxVenue::State {
    explicit State(OkxCredentials credentials) : credentials(std::move(credentials)) {}

    template <typename Condition>
    bool wait(std::chrono::milliseconds timeout, Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }

    // Accepts connections for ever (defined with the connection).
    void do_accept();
    // The reply for an accepted request, from the scripts.
    OkxRestReply choose_reply(const OkxRestRequest& request);

    const OkxCredentials credentials;
    // The TLS context outlives the I/O context, whose destruction ends the streams.
    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor{context};
    // Written before the thread starts.
    std::uint16_t port = 0;
    std::thread thread;

    // Guards everything below; `changed` is notified on every new record.
    mutable std::mutex mutex;
    std::condition_variable changed;

    std::map<std::string, OkxRestReply> standing_replies;
    std::map<std::string, std::deque<OkxRestReply>> queued_replies;
    RestScript rest_script;
    std::vector<OkxRestRequest> requests;
    std::vector<std::shared_ptr<OkxVenueConnection>> hanging;

    FrameScript frame_script;
    bool refuse_upgrades = false;
    LoginMode login_mode = LoginMode::check;
    bool suppress_replies = false;
    std::chrono::milliseconds reply_delay{0};
    bool fresh_timestamps = false;

    std::size_t next_connection = 1;
    std::vector<std::shared_ptr<OkxVenueConnection>> live;
    std::map<std::string, std::size_t> opened;
    std::map<std::string, std::size_t> ended;
    std::size_t logins = 0;
    std::vector<OkxFrame> frames;
    // Per path, the subscriptions of the live connections.
    std::map<std::string, std::vector<OkxSubscription>> subscriptions;
};

}  // namespace tavro::test
