#include "support/okx_venue.hpp"

#include <openssl/ssl.h>
#include <strings.h>

#include <boost/asio/ip/address.hpp>
#include <iostream>
#include <nlohmann/json.hpp>

#include "support/okx_venue_state.hpp"

namespace tavro::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string OkxRestRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

std::string OkxRestRequest::target() const { return query.empty() ? path : path + "?" + query; }

OkxRestReply OkxRestReply::data(const std::string& data_json) {
    return raw(200, R"({"code":"0","msg":"","data":)" + data_json + "}");
}

OkxRestReply OkxRestReply::error(const std::string& code, const std::string& message,
                                 unsigned status) {
    return raw(status,
               nlohmann::ordered_json{
                   {"code", code}, {"msg", message}, {"data", nlohmann::ordered_json::array()}}
                   .dump());
}

OkxRestReply OkxRestReply::raw(unsigned status, const std::string& body) {
    OkxRestReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

OkxRestReply OkxRestReply::hanging() {
    OkxRestReply reply;
    reply.action = Action::hang;
    return reply;
}

OkxRestReply OkxRestReply::dropped() {
    OkxRestReply reply;
    reply.action = Action::drop;
    return reply;
}

OkxRestReply OkxRestReply::after(std::chrono::milliseconds wait) const {
    OkxRestReply reply = *this;
    reply.delay = wait;
    return reply;
}

OkxRestReply OkxVenue::State::choose_reply(const OkxRestRequest& request) {
    const std::string keys[] = {request.target(), request.path};
    RestScript script;
    {
        std::lock_guard lock(mutex);
        for (const auto& key : keys) {
            const auto queued = queued_replies.find(key);
            if (queued != queued_replies.end() && !queued->second.empty()) {
                OkxRestReply reply = std::move(queued->second.front());
                queued->second.pop_front();
                return reply;
            }
        }
        script = rest_script;
    }
    if (script) {
        if (auto reply = script(request)) return *reply;
    }
    std::lock_guard lock(mutex);
    for (const auto& key : keys) {
        const auto standing = standing_replies.find(key);
        if (standing != standing_replies.end()) return standing->second;
    }
    return OkxRestReply::raw(404, R"({"msg":"Not Found","code":"404"})");
}

OkxVenue::OkxVenue(const TestCertificate& certificate, OkxCredentials credentials,
                   std::uint16_t port)
    : state(std::make_shared<State>(std::move(credentials))) {
    SSL_CTX_set_min_proto_version(state->tls.native_handle(), TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(state->tls.native_handle(), TLS1_3_VERSION);
    state->tls.use_certificate_chain_file(certificate.certificate_chain_file());
    state->tls.use_private_key_file(certificate.private_key_file(), asio::ssl::context::pem);

    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    state->acceptor.open(endpoint.protocol());
    state->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state->acceptor.bind(endpoint);
    state->acceptor.listen();
    state->port = state->acceptor.local_endpoint().port();
    state->do_accept();
    state->thread = std::thread([context = &state->context] {
        for (;;) {
            try {
                context->run();
                return;
            } catch (const std::exception& error) {
                std::cerr << "okx venue: " << error.what() << std::endl;
            }
        }
    });
}

OkxVenue::~OkxVenue() {
    state->context.stop();
    state->thread.join();
    // The connections end here, while the I/O context they belong to still exists.
    std::lock_guard lock(state->mutex);
    state->hanging.clear();
    state->live.clear();
}

std::uint16_t OkxVenue::port() const { return state->port; }

const OkxCredentials& OkxVenue::credentials() const { return state->credentials; }

std::string OkxVenue::rest_address() const { return "https://localhost:" + std::to_string(port()); }

std::string OkxVenue::public_address() const {
    return "wss://localhost:" + std::to_string(port()) + "/ws/v5/public";
}

std::string OkxVenue::private_address() const {
    return "wss://localhost:" + std::to_string(port()) + "/ws/v5/private";
}

void OkxVenue::set_reply(const std::string& key, const OkxRestReply& reply) {
    std::lock_guard lock(state->mutex);
    state->standing_replies[key] = reply;
}

void OkxVenue::reply(const std::string& key, const std::string& data_json) {
    set_reply(key, OkxRestReply::data(data_json));
}

void OkxVenue::reply_error(const std::string& key, const std::string& code,
                           const std::string& message) {
    set_reply(key, OkxRestReply::error(code, message));
}

void OkxVenue::push_reply(const std::string& key, const OkxRestReply& reply) {
    std::lock_guard lock(state->mutex);
    state->queued_replies[key].push_back(reply);
}

void OkxVenue::set_rest_script(RestScript script) {
    std::lock_guard lock(state->mutex);
    state->rest_script = std::move(script);
}

void OkxVenue::release_hanging_requests() {
    std::vector<std::shared_ptr<OkxVenueConnection>> released;
    {
        std::lock_guard lock(state->mutex);
        released.swap(state->hanging);
    }
    for (const auto& connection : released) connection->drop();
}

std::vector<OkxRestRequest> OkxVenue::requests() const {
    std::lock_guard lock(state->mutex);
    return state->requests;
}

std::optional<OkxRestRequest> OkxVenue::wait_for_request(
    const std::function<bool(const OkxRestRequest&)>& predicate,
    std::chrono::milliseconds timeout) {
    std::optional<OkxRestRequest> found;
    state->wait(timeout, [&] {
        for (const auto& request : state->requests) {
            if (predicate(request)) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<OkxRestRequest> OkxVenue::wait_for_request(const std::string& path,
                                                         std::chrono::milliseconds timeout) {
    return wait_for_request([&](const OkxRestRequest& request) { return request.path == path; },
                            timeout);
}

bool OkxVenue::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->requests.size() >= count; });
}

void OkxVenue::set_frame_script(FrameScript script) {
    std::lock_guard lock(state->mutex);
    state->frame_script = std::move(script);
}

std::size_t OkxVenue::push(const std::string& path, const std::string& text) {
    std::vector<std::shared_ptr<OkxVenueConnection>> targets;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& connection : state->live) {
            if (connection->path() == path) targets.push_back(connection);
        }
    }
    for (const auto& connection : targets) connection->send(text);
    return targets.size();
}

void OkxVenue::drop_connections(const std::string& path) {
    std::lock_guard lock(state->mutex);
    for (const auto& connection : state->live) {
        if (connection->path() == path) connection->drop();
    }
}

void OkxVenue::close_connections(const std::string& path) {
    std::lock_guard lock(state->mutex);
    for (const auto& connection : state->live) {
        if (connection->path() == path) connection->close();
    }
}

void OkxVenue::refuse_connections(bool refuse) {
    std::lock_guard lock(state->mutex);
    state->refuse_upgrades = refuse;
}

void OkxVenue::set_login_mode(LoginMode mode) {
    std::lock_guard lock(state->mutex);
    state->login_mode = mode;
}

void OkxVenue::suppress_automatic_replies(bool suppress) {
    std::lock_guard lock(state->mutex);
    state->suppress_replies = suppress;
}

void OkxVenue::set_reply_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state->mutex);
    state->reply_delay = delay;
}

void OkxVenue::require_fresh_timestamps(bool required) {
    std::lock_guard lock(state->mutex);
    state->fresh_timestamps = required;
}

std::vector<OkxFrame> OkxVenue::frames(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    std::vector<OkxFrame> selected;
    for (const auto& frame : state->frames) {
        if (path.empty() || frame.path == path) selected.push_back(frame);
    }
    return selected;
}

std::optional<std::string> OkxVenue::wait_for_frame(
    const std::string& path, const std::function<bool(const std::string&)>& predicate,
    std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    state->wait(timeout, [&] {
        for (const auto& frame : state->frames) {
            if ((path.empty() || frame.path == path) && predicate(frame.text)) {
                found = frame.text;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool OkxVenue::wait_for_connections(const std::string& path, std::size_t count,
                                    std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->opened[path] >= count; });
}

bool OkxVenue::wait_for_disconnections(const std::string& path, std::size_t count,
                                       std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->ended[path] >= count; });
}

std::size_t OkxVenue::live_connections(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    std::size_t count = 0;
    for (const auto& connection : state->live) count += connection->path() == path ? 1 : 0;
    return count;
}

bool OkxVenue::wait_for_logins(std::size_t count, std::chrono::milliseconds timeout) {
    return state->wait(timeout, [&] { return state->logins >= count; });
}

std::vector<OkxSubscription> OkxVenue::subscriptions(const std::string& path) const {
    std::lock_guard lock(state->mutex);
    const auto found = state->subscriptions.find(path);
    return found == state->subscriptions.end() ? std::vector<OkxSubscription>{} : found->second;
}

}  // namespace tavro::test
