#include "ipn/server_fanout.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <utility>

#include "ipn/server_websocket_session.hpp"

namespace tavro::ipn {

namespace asio = boost::asio;

void Fanout::open(asio::io_context& context) {
    members.clear();
    closing = false;
    std::lock_guard lock(mutex);
    pending.clear();
    draining = false;
    strand.emplace(asio::make_strand(context));
}

void Fanout::close() {
    std::vector<Entry> dropped;
    {
        std::unique_lock lock(mutex);
        strand.reset();
        // A thread still handing its frame to the strand uses the I/O context after the lock.
        handed_over.wait(lock, [this] { return handing_over == 0; });
        dropped.swap(pending);
        draining = false;
    }
    members.clear();
    batch.clear();
    run.clear();
}

bool Fanout::broadcast(std::shared_ptr<const std::string> frame) {
    return push({Entry::Kind::broadcast, std::move(frame), {}, {}, nullptr, false});
}

bool Fanout::send(const std::shared_ptr<ServerWebSocketSession>& session,
                  std::shared_ptr<const std::string> frame) {
    return send(session, std::vector{std::move(frame)});
}

bool Fanout::send(const std::shared_ptr<ServerWebSocketSession>& session,
                  std::vector<std::shared_ptr<const std::string>> frames) {
    return push({Entry::Kind::send, nullptr, std::move(frames), session, session.get(), false});
}

bool Fanout::hold(const std::shared_ptr<ServerWebSocketSession>& session) {
    return push({Entry::Kind::hold, nullptr, {}, session, session.get(), false});
}

bool Fanout::release(const std::shared_ptr<ServerWebSocketSession>& session,
                     std::vector<std::shared_ptr<const std::string>> frames) {
    return push({Entry::Kind::release, nullptr, std::move(frames), session, session.get(), false});
}

bool Fanout::enroll(const std::shared_ptr<ServerWebSocketSession>& session) {
    return push({Entry::Kind::enroll, nullptr, {}, session, session.get(), session->authenticated});
}

void Fanout::remove(const ServerWebSocketSession* session) {
    push({Entry::Kind::remove, nullptr, {}, {}, session, false});
}

bool Fanout::close_members() { return push({Entry::Kind::close, nullptr, {}, {}, nullptr, false}); }

bool Fanout::push(Entry&& entry) {
    // The thread that holds a connection goes on to make its reply, however long that takes.
    const bool thread_stays_busy = entry.kind == Entry::Kind::hold;
    {
        std::optional<Strand> idle;
        {
            std::lock_guard lock(mutex);
            if (!strand) return false;
            pending.push_back(std::move(entry));
            if (draining) return true;
            draining = true;
            idle = strand;
            ++handing_over;
        }
        // Outside the lock, which the callers of every other thread wait for. Deferred: called on
        // an I/O thread (a command handler's broadcast), the fan-out runs next on that same thread,
        // unless that thread has more to do first: then another I/O thread runs it.
        if (thread_stays_busy) {
            asio::post(*idle, [this] { drain(); });
        } else {
            asio::defer(*idle, [this] { drain(); });
        }
    }
    // The copy of the strand is gone: `close` may now let the I/O context go.
    std::lock_guard lock(mutex);
    if (--handing_over == 0) handed_over.notify_all();
    return true;
}

void Fanout::drain() {
    {
        std::lock_guard lock(mutex);
        batch.swap(pending);
    }
    handle(batch);
    // Entries and connections are let go outside the lock: a connection that dies here leaves
    // through `remove`, which takes it.
    batch.clear();
    std::optional<Strand> busy;
    {
        std::lock_guard lock(mutex);
        if (pending.empty() || !strand) {
            draining = false;
            return;
        }
        busy = strand;
    }
    // One batch at a time, so the other work of this I/O thread is not held up by a flood.
    asio::post(*busy, [this] { drain(); });
}

void Fanout::handle(std::vector<Entry>& entries) {
    for (auto& entry : entries) {
        if (entry.kind == Entry::Kind::broadcast) {
            run.push_back(std::move(entry.frame));
            continue;
        }
        // A run of broadcasts goes out before anything that came after it changes the members.
        deliver(run);
        run.clear();
        const auto member = members.find(entry.key);
        Member* const found = member == members.end() ? nullptr : &member->second;
        switch (entry.kind) {
            case Entry::Kind::send:
                if (const auto session = entry.session.lock()) {
                    deliver_to(found, *session, entry.frames);
                }
                break;
            case Entry::Kind::hold:
                if (found) found->held = true;
                break;
            case Entry::Kind::release:
                if (found) release(*found, entry.frames);
                break;
            case Entry::Kind::enroll: {
                if (closing) {
                    if (const auto session = entry.session.lock()) session->close_going_away();
                    break;
                }
                // A new authentication keeps what a hold made wait.
                Member& joined = members[entry.key];
                joined.session = std::move(entry.session);
                joined.authenticated = entry.authenticated;
                break;
            }
            case Entry::Kind::remove:
                members.erase(entry.key);
                break;
            case Entry::Kind::close:
                closing = true;
                for (const auto& [key, member] : members) {
                    if (const auto session = member.session.lock()) session->close_going_away();
                }
                break;
            case Entry::Kind::broadcast:
                break;
        }
    }
    deliver(run);
    run.clear();
}

void Fanout::deliver(const std::vector<std::shared_ptr<const std::string>>& frames) {
    if (frames.empty()) return;
    for (auto member = members.begin(); member != members.end();) {
        const auto session = member->second.session.lock();
        // A connection being destroyed has not reached its `remove` yet.
        if (!session) {
            member = members.erase(member);
            continue;
        }
        if (member->second.authenticated) deliver_to(&member->second, *session, frames);
        ++member;
    }
}

void Fanout::deliver_to(Member* member, ServerWebSocketSession& session,
                        const std::vector<std::shared_ptr<const std::string>>& frames) {
    if (member && member->held) {
        member->waiting.insert(member->waiting.end(), frames.begin(), frames.end());
        return;
    }
    session.deliver(frames);
}

void Fanout::release(Member& member,
                     const std::vector<std::shared_ptr<const std::string>>& frames) {
    member.held = false;
    std::vector<std::shared_ptr<const std::string>> waiting;
    waiting.swap(member.waiting);
    const auto session = member.session.lock();
    if (!session) return;
    if (member.authenticated) session->deliver(frames, true);
    if (!waiting.empty()) session->deliver(waiting);
}

}  // namespace tavro::ipn
