/*
 * Plays a scripted HTTPS and WebSocket server for tests. The TLS server calls the State handler,
 * which consults the VenueProtocol and the scripts, and notes each request, frame and connection
 * in a VenueRecords behind one lock. The LocalVenue members work from the test's side on the same
 * records: they change switches, wait for records to appear, and take out held or hanging work to
 * finish it. Scripts, protocol hooks and sends run outside the lock, on copies taken under it,
 * whereas `frame_hold` and the predicates of waits run on the locked records.
 */
#include "support/local_venue.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "support/guarded.hpp"

namespace tavro::test {

// The delay is fixed when the handle is made. State builds a new handle for each frame, so a
// changed delay applies to later frames and not to replies through handles already given out.
VenueConnection::VenueConnection(std::shared_ptr<const TlsTestServer::Connection> connection,
                                 std::string path, std::chrono::milliseconds reply_delay)
    : connection(std::move(connection)), address_path(std::move(path)), reply_delay(reply_delay) {}

void VenueConnection::reply(const std::string& text) const {
    connection->send_later(reply_delay, text);
}

void VenueConnection::send(const std::string& text) const { connection->send(text); }

void VenueConnection::close() const { connection->close(); }

void VenueConnection::drop() const { connection->drop(); }

// The defaults of the hooks make a plain venue: each request is accepted, one that nothing else
// answers gets an empty 404, and WebSocket events cause no reply. A protocol overrides just what
// it needs.
std::optional<RestRefusal> VenueProtocol::check(const RestRequest&) { return std::nullopt; }

RestReply VenueProtocol::unanswered(const RestRequest&) { return RestReply::raw(404, ""); }

void VenueProtocol::opened(const VenueConnection&) {}

void VenueProtocol::answer(const VenueConnection&, const std::string&) {}

void VenueProtocol::ended(const VenueConnection&) {}

// What the venue holds under its one lock: the scripts, the switches and the records. Outside
// the anonymous namespace, as LocalVenue::State, which holds it, has external linkage.
struct VenueRecords {
    // Looked up by exact key, first with the query and then without it. An entry stays after use,
    // unlike a queued reply.
    std::map<std::string, RestReply> standing_replies;
    // A queue that has run empty keeps its key in the map, so finding a key does not mean that a
    // reply is waiting.
    std::map<std::string, std::deque<RestReply>> queued_replies;
    LocalVenue::RestScript rest_script;
    // In arrival order, refused requests included. Nothing here removes an entry, so a request's
    // index stays valid and can be compared with `released_requests`.
    std::vector<RestRequest> requests;
    // Connections of requests with a hanging reply or a late answer, to be dropped at the next
    // release. A late one stays listed even after its answer has gone out.
    std::vector<std::shared_ptr<const TlsTestServer::Connection>> hanging;
    // Requests received before the last release_hanging_requests: none of them may hang after it.
    std::size_t released_requests = 0;

    LocalVenue::FrameScript frame_script;
    bool refuse_upgrades = false;
    std::set<std::string> refused_paths;
    bool suppress_replies = false;
    std::chrono::milliseconds reply_delay{0};
    // The added delay of REST answers, by the beginning of their path.
    std::map<std::string, std::chrono::milliseconds> rest_delays;
    // The beginnings of the paths whose answers are held; the answers held, with the connections
    // of their requests, and how many more are being made.
    std::set<std::string> held_paths;
    std::vector<std::pair<std::shared_ptr<const TlsTestServer::Connection>, RestReply>>
        held_answers;
    // Raised in the same change that records the request and lowered in the one that stores its
    // answer, so a test that saw the request cannot find zero here while the answer is still being
    // made.
    std::size_t answers_to_hold = 0;

    // The frames held back from their handling, with their connections.
    std::function<bool(const VenueFrame&)> frame_hold;
    std::vector<std::pair<std::shared_ptr<TlsTestServer::Connection>, VenueFrame>> held_frames;

    // One handle for each open connection. An entry is added after the protocol's `opened` hook
    // and erased after its `ended` hook.
    std::vector<VenueConnection> live;
    // Totals by path that only grow: after two connections opened and one ended, `opened` holds 2,
    // `ended` holds 1 and one handle is left in `live`.
    std::map<std::string, std::size_t> opened;
    std::map<std::string, std::size_t> ended;
    std::vector<VenueFrame> frames;
};

namespace {

// "/ws?key=1" gives "/ws". Without a "?", `find` returns npos and `substr` then takes the whole
// target.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

// `paths` is read through `this->protocol`, as the parameter of the same name has been moved from
// by then. This relies on `protocol` being declared before `paths`, since members are initialised
// in the order of their declaration.
struct LocalVenue::State : TlsTestServer::Handler {
    explicit State(std::shared_ptr<VenueProtocol> protocol)
        : protocol(std::move(protocol)), paths(this->protocol->websocket_paths()) {}

    // Takes a request through check, recording, choice of reply, and then holding, hanging or
    // delay. The lock is taken anew for each step, so a test may change the venue between any two
    // of them; the flags and the index carried along settle what such a change means for this
    // request.
    RestReply answer(const std::shared_ptr<TlsTestServer::Connection>& connection,
                     const HttpRequest& received) override {
        RestRequest request{received, ""};
        const auto refusal = protocol->check(request);
        // The code must not be empty, as `accepted()` tells a refused request by this field alone.
        if (refusal) request.refusal_code = refusal->code;
        // The answer to a held path is made before the request is recorded: a test that saw the
        // request may change at once what the venue holds, and the answer says what held when
        // it was asked.
        std::optional<RestReply> made;
        if (!refusal && records.read([&](const VenueRecords& records) {
                return holds(records, request.path);
            })) {
            made = reply_to(request);
        }
        // Whether the answer is held is settled as the request is recorded: a test that saw the
        // request may end the holding at once.
        bool hold = false;
        // The index is this request's place in the records. With two recorded before it, the index
        // is 2, and a release made after this change sets `released_requests` to at least 3, which
        // covers it.
        const std::size_t index = records.change([&](VenueRecords& records) {
            records.requests.push_back(request);
            hold = !refusal && holds(records, request.path);
            if (hold) ++records.answers_to_hold;
            return records.requests.size() - 1;
        });
        if (refusal) return RestReply::raw(refusal->status, refusal->body);
        // A reply already made has to be used, not chosen again: a second choice would take
        // another one-time reply off the queue and run the script twice. If the holding began only
        // after the first look, `made` is empty and the reply is chosen here.
        RestReply reply = made ? *made : reply_to(request);
        if (hold) {
            const bool kept = records.change([&](VenueRecords& records) {
                --records.answers_to_hold;
                // Just real answers can be kept for later. A hanging or dropped reply goes on
                // below as if nothing were held, but the count has been lowered first, or
                // send_held_answers would wait for it until its time-out.
                if (reply.action != RestReply::Action::answer) return false;
                records.held_answers.emplace_back(connection, reply);
                return true;
            });
            // The server is told to leave the request hanging; the kept answer is sent later
            // through `answer_hanging`. Returning here also means that the REST delay is not added
            // to a held answer.
            if (kept) return RestReply::hanging();
        }
        if (reply.action == RestReply::Action::hang) {
            // A test that saw the request and released the hanging ones before this point
            // expects this one released too.
            const bool released = records.change([&](VenueRecords& records) {
                if (index < records.released_requests) return true;
                records.hanging.push_back(connection);
                return false;
            });
            if (released) return RestReply::dropped();
        }
        if (reply.action == RestReply::Action::answer) {
            const auto late = rest_delay(request.path);
            // Added to the reply's own delay: a reply set to 50 ms under a prefix delay of 100 ms
            // goes out after 150 ms.
            reply.delay += late;
            // A late answer holds its request as a hanging one does, until the release.
            if (late.count() > 0) {
                records.change(
                    [&](VenueRecords& records) { records.hanging.push_back(connection); });
            }
        }
        return reply;
    }

    // A script that throws becomes a 500 carrying its message, so the failure shows in the client
    // under test and does not unwind into the server.
    RestReply reply_to(const RestRequest& request) {
        try {
            return choose_reply(request);
        } catch (const std::exception& error) {
            return RestReply::raw(500, std::string("local venue: script failed: ") + error.what());
        }
    }

    // Prefixes are compared as plain text, not by path segment: "/order" also holds "/orders". The
    // empty prefix matches every path.
    static bool holds(const VenueRecords& records, const std::string& path) {
        return std::any_of(records.held_paths.begin(), records.held_paths.end(),
                           [&](const std::string& prefix) { return path.starts_with(prefix); });
    }

    std::chrono::milliseconds rest_delay(const std::string& path) {
        return records.read([&](const VenueRecords& records) {
            // Starts from zero, which is the result when no prefix matches. With "/api" at 200 ms
            // and "/api/time" at 50 ms, "/api/time" gets 200 ms: the larger delay wins, not the
            // longer prefix.
            std::chrono::milliseconds delay{0};
            for (const auto& [prefix, added] : records.rest_delays) {
                if (path.starts_with(prefix)) delay = std::max(delay, added);
            }
            return delay;
        });
    }

    RestReply choose_reply(const RestRequest& request) {
        // The exact target comes before the bare path: "/book?s=A" is tried first, then "/book".
        // For a request without a query both keys are the same, which does no harm.
        const std::string keys[] = {request.target(), request.path};
        // Finding and removing the reply is one change, so a reply pushed at the same moment is
        // neither lost nor given out twice.
        auto queued = records.change([&](VenueRecords& records) -> std::optional<RestReply> {
            for (const auto& key : keys) {
                auto found = records.queued_replies.find(key);
                if (found != records.queued_replies.end() && !found->second.empty()) {
                    RestReply reply = std::move(found->second.front());
                    found->second.pop_front();
                    return reply;
                }
            }
            return std::nullopt;
        });
        if (queued) return *queued;
        // The script is copied out and run without the lock, so it may itself call the venue, for
        // instance to push a reply. One replaced during the call still finishes this request.
        const auto script =
            records.read([](const VenueRecords& records) { return records.rest_script; });
        if (script) {
            if (auto reply = script(request)) return *reply;
        }
        const auto standing =
            records.read([&](const VenueRecords& records) -> std::optional<RestReply> {
                for (const auto& key : keys) {
                    const auto found = records.standing_replies.find(key);
                    if (found != records.standing_replies.end()) return found->second;
                }
                return std::nullopt;
            });
        return standing ? *standing : protocol->unanswered(request);
    }

    // An unknown path gives 404 even while all upgrades are refused; 403 is for paths the protocol
    // does list. Returning nothing lets the upgrade go on.
    std::optional<unsigned> refusal(const HttpRequest& request) override {
        if (std::find(paths.begin(), paths.end(), request.path) == paths.end()) return 404;
        if (records.read([&](const VenueRecords& records) {
                return records.refuse_upgrades || records.refused_paths.contains(request.path);
            })) {
            return 403;
        }
        return std::nullopt;
    }

    void opened(const std::shared_ptr<TlsTestServer::Connection>& connection) override {
        const auto [suppress, delay] = switches();
        const VenueConnection venue_connection(connection, path_of(connection->target()), delay);
        // The hook runs before the connection is recorded, so once wait_for_connections returns,
        // any welcome frame has already been handed over and a later push comes after it.
        if (!suppress) protocol->opened(venue_connection);
        records.change([&](VenueRecords& records) {
            records.live.push_back(venue_connection);
            ++records.opened[venue_connection.path()];
        });
    }

    void received(const std::shared_ptr<TlsTestServer::Connection>& connection,
                  const std::string& message) override {
        const VenueFrame frame{path_of(connection->target()), connection->number(), message};
        // The switches as they stood when the frame was recorded are the ones that apply to it.
        const auto [script, suppress, delay, held] = records.change([&](VenueRecords& records) {
            records.frames.push_back(frame);
            // Asked while the lock is held, so that recording a frame and deciding to hold it are
            // one step: a test that sees the frame in the records can count on handle_held_frames
            // finding it.
            const bool hold = records.frame_hold && records.frame_hold(frame);
            if (hold) records.held_frames.emplace_back(connection, frame);
            return std::tuple{records.frame_script, records.suppress_replies, records.reply_delay,
                              hold};
        });
        if (!held) handle(connection, frame, script, suppress, delay);
    }

    // Shared by frames as they arrive and by held frames handled later. It records nothing, so a
    // held frame appears once in the records. Suppression stops the protocol's answer only; a
    // scripted text is still sent.
    void handle(const std::shared_ptr<TlsTestServer::Connection>& connection,
                const VenueFrame& frame, const LocalVenue::FrameScript& script, bool suppress,
                std::chrono::milliseconds delay) {
        if (script) {
            try {
                if (const auto scripted = script(frame)) {
                    // An empty text differs from nothing: it sends no frame yet still returns
                    // below, which keeps the protocol from answering.
                    if (!scripted->empty()) connection->send_later(delay, *scripted);
                    return;
                }
            } catch (const std::exception& error) {
                std::cerr << "local venue: frame script failed: " << error.what() << std::endl;
                // A failed script counts as having taken the frame: the error is printed and no
                // automatic reply follows, so the client sees silence.
                return;
            }
        }
        if (!suppress) {
            protocol->answer(VenueConnection(connection, frame.path, delay), frame.text);
        }
    }

    void ended(const std::shared_ptr<TlsTestServer::Connection>& connection) override {
        const VenueConnection venue_connection(connection, path_of(connection->target()), {});
        // The hook runs before the count is raised, so a test woken by wait_for_disconnections
        // finds the protocol's own state already updated.
        protocol->ended(venue_connection);
        records.change([&](VenueRecords& records) {
            // Finds the stored handle although this one has another delay, as equality compares
            // the underlying connection alone.
            std::erase(records.live, venue_connection);
            ++records.ended[venue_connection.path()];
        });
    }

    // Whether automatic replies are suppressed, and the reply delay.
    std::pair<bool, std::chrono::milliseconds> switches() const {
        return records.read([](const VenueRecords& records) {
            return std::pair{records.suppress_replies, records.reply_delay};
        });
    }

    const std::shared_ptr<VenueProtocol> protocol;
    const std::vector<std::string> paths;
    Guarded<VenueRecords> records;
};

// The state must exist before the server, which is given a reference to it as its handler. It
// lives on the heap, so that reference stays good as long as `state` owns it.
LocalVenue::LocalVenue(const TestCertificate& certificate, std::shared_ptr<VenueProtocol> protocol,
                       std::uint16_t port)
    : state(std::make_unique<State>(std::move(protocol))),
      server(std::make_unique<TlsTestServer>(certificate, *state, port)) {}

// Defined here because destroying the `unique_ptr` to State needs the complete type, which the
// header only declares.
LocalVenue::~LocalVenue() = default;

std::uint16_t LocalVenue::port() const { return server->port(); }

std::string LocalVenue::rest_address() const {
    return "https://localhost:" + std::to_string(port());
}

std::string LocalVenue::websocket_address(const std::string& path) const {
    return "wss://localhost:" + std::to_string(port()) + path;
}

void LocalVenue::set_reply(const std::string& key, const RestReply& reply) {
    state->records.change([&](VenueRecords& records) { records.standing_replies[key] = reply; });
}

void LocalVenue::push_reply(const std::string& key, const RestReply& reply) {
    state->records.change(
        [&](VenueRecords& records) { records.queued_replies[key].push_back(reply); });
}

void LocalVenue::set_rest_script(RestScript script) {
    state->records.change([&](VenueRecords& records) { records.rest_script = std::move(script); });
}

void LocalVenue::set_rest_delay(const std::string& path_prefix, std::chrono::milliseconds delay) {
    state->records.change([&](VenueRecords& records) {
        // Zero or a negative delay removes the entry for exactly this prefix; delays set for
        // shorter or longer prefixes stay in force.
        if (delay.count() > 0) {
            records.rest_delays[path_prefix] = delay;
        } else {
            records.rest_delays.erase(path_prefix);
        }
    });
}

// Clearing needs the same text that was set: ending "/api/orders" leaves "/api" held, and with it
// the orders. Holding a prefix twice is undone by clearing it once.
void LocalVenue::hold_rest_answers(const std::string& path_prefix, bool hold) {
    state->records.change([&](VenueRecords& records) {
        if (hold) {
            records.held_paths.insert(path_prefix);
        } else {
            records.held_paths.erase(path_prefix);
        }
    });
}

std::size_t LocalVenue::send_held_answers() {
    // Waits for requests already recorded as held whose answers are not stored yet. Without this,
    // a test that saw a request and called at once could miss its answer.
    state->records.wait(WAIT,
                        [](const VenueRecords& records) { return records.answers_to_hold == 0; });
    const auto held = state->records.change(
        [](VenueRecords& records) { return std::exchange(records.held_answers, {}); });
    for (const auto& [connection, reply] : held) {
        connection->answer_hanging(reply.status, reply.body);
    }
    return held.size();
}

void LocalVenue::release_hanging_requests() {
    const auto released = state->records.change([](VenueRecords& records) {
        // Marks each request recorded so far as released. One that is about to hang but has not
        // yet been listed compares its index with this number and is dropped, so it is not left
        // waiting for another release.
        records.released_requests = records.requests.size();
        return std::exchange(records.hanging, {});
    });
    for (const auto& connection : released) connection->drop();
}

std::vector<RestRequest> LocalVenue::requests() const {
    return state->records.read([](const VenueRecords& records) { return records.requests; });
}

std::optional<RestRequest> LocalVenue::wait_for_request(
    const std::function<bool(const RestRequest&)>& predicate, std::chrono::milliseconds timeout) {
    std::optional<RestRequest> found;
    state->records.wait(timeout, [&](const VenueRecords& records) {
        const auto match =
            std::find_if(records.requests.begin(), records.requests.end(), predicate);
        // Copied while the records are locked, since a later request may make the vector move its
        // elements. The predicate also runs under that lock and must not call the venue.
        if (match != records.requests.end()) found = *match;
        return found.has_value();
    });
    return found;
}

std::optional<RestRequest> LocalVenue::wait_for_request(const std::string& path,
                                                        std::chrono::milliseconds timeout) {
    return wait_for_request([&](const RestRequest& request) { return request.path == path; },
                            timeout);
}

// Counts every recorded request, refused ones too, from the venue's start and not from this call.
bool LocalVenue::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    return state->records.wait(
        timeout, [&](const VenueRecords& records) { return records.requests.size() >= count; });
}

void LocalVenue::set_frame_script(FrameScript script) {
    state->records.change([&](VenueRecords& records) { records.frame_script = std::move(script); });
}

namespace {

std::vector<VenueConnection> connections_of(const VenueRecords& records, const std::string& path) {
    std::vector<VenueConnection> selected;
    for (const auto& connection : records.live) {
        if (connection.path() == path) selected.push_back(connection);
    }
    return selected;
}

}  // namespace

// The handles are copied under the lock and used after it. A connection that ends in between is
// still in the returned count, which tells how many were live when the copy was made. The reply
// delay plays no part here.
std::size_t LocalVenue::push(const std::string& path, const std::string& text) {
    const auto targets = state->records.read(
        [&](const VenueRecords& records) { return connections_of(records, path); });
    for (const auto& connection : targets) connection.send(text);
    return targets.size();
}

void LocalVenue::drop_connections(const std::string& path) {
    const auto targets = state->records.read(
        [&](const VenueRecords& records) { return connections_of(records, path); });
    for (const auto& connection : targets) connection.drop();
}

void LocalVenue::close_connections(const std::string& path) {
    const auto targets = state->records.read(
        [&](const VenueRecords& records) { return connections_of(records, path); });
    for (const auto& connection : targets) connection.close();
}

void LocalVenue::refuse_connections(bool refuse) {
    state->records.change([&](VenueRecords& records) { records.refuse_upgrades = refuse; });
}

// Independent of the switch for all paths: an upgrade is refused if either applies, so clearing
// one path does not admit it while the general refusal is set. Connections already open are not
// touched.
void LocalVenue::refuse_connections(const std::string& path, bool refuse) {
    state->records.change([&](VenueRecords& records) {
        if (refuse) {
            records.refused_paths.insert(path);
        } else {
            records.refused_paths.erase(path);
        }
    });
}

void LocalVenue::suppress_automatic_replies(bool suppress) {
    state->records.change([&](VenueRecords& records) { records.suppress_replies = suppress; });
}

void LocalVenue::set_reply_delay(std::chrono::milliseconds delay) {
    state->records.change([&](VenueRecords& records) { records.reply_delay = delay; });
}

void LocalVenue::hold_frames(std::function<bool(const VenueFrame&)> which) {
    state->records.change([&](VenueRecords& records) { records.frame_hold = std::move(which); });
}

std::size_t LocalVenue::handle_held_frames() {
    const auto [held, script, suppress, delay] = state->records.change([](VenueRecords& records) {
        // Ending the hold and taking the held frames are one change, so no frame can be held after
        // the list was emptied and then be left behind. The script and switches are read in the
        // same step and serve the whole batch.
        records.frame_hold = nullptr;
        return std::tuple{std::exchange(records.held_frames, {}), records.frame_script,
                          records.suppress_replies, records.reply_delay};
    });
    for (const auto& [connection, frame] : held) {
        state->handle(connection, frame, script, suppress, delay);
    }
    return held.size();
}

std::vector<VenueFrame> LocalVenue::frames(const std::string& path) const {
    return state->records.read([&](const VenueRecords& records) {
        std::vector<VenueFrame> selected;
        for (const auto& frame : records.frames) {
            if (path.empty() || frame.path == path) selected.push_back(frame);
        }
        return selected;
    });
}

std::optional<std::string> LocalVenue::wait_for_frame(
    const std::string& path, const std::function<bool(const std::string&)>& predicate,
    std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    state->records.wait(timeout, [&](const VenueRecords& records) {
        // Searches from the first frame ever recorded, so a frame that came before the call
        // satisfies the wait at once. To wait for a new one, the predicate has to tell it from the
        // older ones.
        for (const auto& frame : records.frames) {
            if ((path.empty() || frame.path == path) && predicate(frame.text)) {
                found = frame.text;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool LocalVenue::wait_for_connections(const std::string& path, std::size_t count,
                                      std::chrono::milliseconds timeout) {
    return state->records.wait(timeout, [&](const VenueRecords& records) {
        // A path with no connection yet has no entry, so even a `count` of 0 is not met until one
        // has opened.
        const auto found = records.opened.find(path);
        return found != records.opened.end() && found->second >= count;
    });
}

bool LocalVenue::wait_for_disconnections(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds timeout) {
    return state->records.wait(timeout, [&](const VenueRecords& records) {
        const auto found = records.ended.find(path);
        return found != records.ended.end() && found->second >= count;
    });
}

// A snapshot that may go up and down, unlike the totals the waits use. It counts recorded
// connections, so one whose `opened` hook is still running is not included yet.
std::size_t LocalVenue::live_connections(const std::string& path) const {
    return state->records.read(
        [&](const VenueRecords& records) { return connections_of(records, path).size(); });
}

}  // namespace tavro::test
