#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavro::ipn {

class ServerWebSocketSession;

// Carries every frame bound for the IPN connections, in one order. A caller hands over a frame
// and returns at once, at a cost that does not depend on the number of connections; the frames
// are handed to the connections afterwards on a strand of the I/O threads.
//
// The joining and leaving of connections and their changes of authentication pass through the
// same queue, so a broadcast reaches exactly the connections that were authenticated when it was
// made, and every connection receives its frames in the order they were handed over.
class Fanout {
public:
    // Starts handing frames to the connections on a strand of `context`.
    void open(boost::asio::io_context& context);
    // Drops what waits and every member; call once the I/O threads have ended.
    void close();

    // All three return false and keep nothing while the fan-out is closed.
    bool broadcast(std::shared_ptr<const std::string> frame);
    bool send(const std::shared_ptr<ServerWebSocketSession>& session,
              std::shared_ptr<const std::string> frame);
    // The frames reach the connection one after the other: no broadcast comes between them.
    bool send(const std::shared_ptr<ServerWebSocketSession>& session,
              std::vector<std::shared_ptr<const std::string>> frames);
    // What is broadcast or sent to the connection from here on waits for `release`.
    bool hold(const std::shared_ptr<ServerWebSocketSession>& session);
    // The frames reach the connection while it is authenticated, as a broadcast does, and then
    // what waited since `hold`. They are the reply the connection asked for: the bound of its
    // write queue does not count them (ServerWebSocketSession::deliver).
    bool release(const std::shared_ptr<ServerWebSocketSession>& session,
                 std::vector<std::shared_ptr<const std::string>> frames);
    // Adds the connection, or records its new authentication.
    bool enroll(const std::shared_ptr<ServerWebSocketSession>& session);
    void remove(const ServerWebSocketSession* session);
    // Closes every member's WebSocket with "going away" once the frames handed over before have
    // been handed on.
    bool close_members();

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    struct Entry {
        enum class Kind { broadcast, send, hold, release, enroll, remove, close } kind;
        // The frame of a broadcast.
        std::shared_ptr<const std::string> frame;
        // The frames of a send or a release.
        std::vector<std::shared_ptr<const std::string>> frames;
        // The connection of a send, a hold, a release or an enrolment, and the key of a member.
        std::weak_ptr<ServerWebSocketSession> session;
        const ServerWebSocketSession* key = nullptr;
        bool authenticated = false;
    };

    struct Member {
        std::weak_ptr<ServerWebSocketSession> session;
        bool authenticated = false;
        // Held: what reaches the connection waits in `waiting` until the release.
        bool held = false;
        std::vector<std::shared_ptr<const std::string>> waiting;
    };

    bool push(Entry&& entry);
    void drain();
    void handle(std::vector<Entry>& batch);
    // Hands the frames, in their order, to every authenticated member.
    void deliver(const std::vector<std::shared_ptr<const std::string>>& frames);
    // Hands the frames to one connection, or to its waiting frames while it is held.
    void deliver_to(Member* member, ServerWebSocketSession& session,
                    const std::vector<std::shared_ptr<const std::string>>& frames);
    // Hands a release's frames to the member, then what waited.
    void release(Member& member, const std::vector<std::shared_ptr<const std::string>>& frames);

    std::mutex mutex;
    // Guarded by `mutex`.
    std::vector<Entry> pending;
    std::optional<Strand> strand;
    bool draining = false;
    // The callers between taking a copy of the strand and letting it go.
    int handing_over = 0;
    std::condition_variable handed_over;

    // Owned by the strand.
    std::unordered_map<const ServerWebSocketSession*, Member> members;
    // Set by `close_members`: a connection whose upgrade completes afterwards is closed at once.
    bool closing = false;
    std::vector<Entry> batch;
    std::vector<std::shared_ptr<const std::string>> run;
};

}  // namespace tavro::ipn
