#include "support/okx_venue_protocol.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/okx_venue_authentication.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// OKX's id of a connection, as its events carry it.
std::string okx_connection_id(const VenueConnection& connection) {
    char text[9];
    std::snprintf(text, sizeof text, "%08zx", 0x5a000000 + connection.number());
    return text;
}

std::string event_error(const VenueConnection& connection, const std::string& code,
                        const std::string& message) {
    return Json{{"event", "error"},
                {"code", code},
                {"msg", message},
                {"connId", okx_connection_id(connection)}}
        .dump();
}

// The account requests the trading venue answers from its state; nothing for another request.
std::optional<OkxAccountOutcome> account_request(OkxTrading& trading, const RestRequest& request) {
    const auto parameter = [&](const char* key) { return query_parameter(request.query, key); };
    const auto body = [&] { return Json::parse(request.body, nullptr, false); };
    if (request.method == "GET") {
        if (request.path == "/api/v5/account/leverage-info") {
            return trading.leverage_info(parameter("instId"), parameter("mgnMode"));
        }
        if (request.path == "/api/v5/account/max-size") {
            return trading.maximum_size(parameter("instId"), parameter("tdMode"));
        }
        if (request.path == "/api/v5/account/trade-fee") {
            return trading.fee_rates(parameter("instType"));
        }
        if (request.path == "/api/v5/trade/order") {
            return trading.order(parameter("instId"), parameter("ordId"), parameter("clOrdId"));
        }
    } else if (request.method == "POST") {
        if (request.path == "/api/v5/account/set-leverage") return trading.change_leverage(body());
        if (request.path == "/api/v5/trade/close-position") return trading.close_position(body());
    }
    return std::nullopt;
}

// The page a list request asks for: "limit" a whole number from 1 to 100 (100 when not given),
// "after", and where the list takes them "begin" and "end" in milliseconds; nothing for a request
// OKX refuses, with the parameter it names in `refused`.
std::optional<OkxPage> page_of(const RestRequest& request, bool timed, std::string& refused) {
    OkxPage page;
    page.after = query_parameter(request.query, "after");
    const std::string limit = query_parameter(request.query, "limit");
    if (!limit.empty()) {
        const auto count = positive_number(limit);
        if (!count || *count > OkxPage::LIMIT || *count != std::floor(*count)) {
            refused = "limit";
            return std::nullopt;
        }
        page.limit = static_cast<std::size_t>(*count);
    }
    if (!timed) return page;
    for (const char* bound : {"begin", "end"}) {
        const std::string text = query_parameter(request.query, bound);
        if (text.empty()) continue;
        const auto milliseconds = milliseconds_of(text);
        if (!milliseconds) {
            refused = bound;
            return std::nullopt;
        }
        (std::string(bound) == "begin" ? page.begin : page.end) = *milliseconds;
    }
    return page;
}

// Whether a subscription receives a push: of its channel and, where it names them, of its
// instrument and its instrument type ("ANY" for every type), as OKX routes its private pushes.
bool receives(const OkxSubscription& subscription, const OkxPush& push) {
    return subscription.channel == push.channel &&
           (subscription.inst_id.empty() || subscription.inst_id == push.inst_id) &&
           (subscription.inst_type.empty() || subscription.inst_type == "ANY" ||
            subscription.inst_type == push.inst_type);
}

}  // namespace

OkxProtocol::OkxProtocol(OkxCredentials credentials) : credentials(std::move(credentials)) {}

std::vector<std::string> OkxProtocol::websocket_paths() const {
    return {PUBLIC_PATH, PRIVATE_PATH};
}

std::optional<RestRefusal> OkxProtocol::check(const RestRequest& request) {
    const bool fresh = sessions.read([](const Sessions& state) { return state.fresh_timestamps; });
    const auto refusal = check_rest_authentication(request, credentials, fresh);
    if (!refusal) return std::nullopt;
    return RestRefusal{refusal->code, 401,
                       Json{{"msg", refusal->message}, {"code", refusal->code}}.dump()};
}

RestReply OkxProtocol::unanswered(const RestRequest& request) {
    if (request.method == "GET" && request.path == "/api/v5/account/config") {
        const bool long_short = sessions.read([](const Sessions& state) {
            return state.position_mode == OkxVenue::PositionMode::long_short;
        });
        return OkxRestReply::data(
            Json::array({{{"uid", "100000001"},
                          {"label", "local-okx-venue"},
                          {"acctLv", "2"},
                          {"posMode", long_short ? "long_short_mode" : "net_mode"}}})
                .dump());
    }
    const auto trading = sessions.read([](const Sessions& state) { return state.trading; });
    if (trading) {
        if (auto outcome = account_request(*trading, request)) {
            deliver(outcome->pushes);
            if (outcome->code != "0") return OkxRestReply::error(outcome->code, outcome->message);
            return OkxRestReply::data(outcome->data.dump());
        }
        const std::string inst_id = query_parameter(request.query, "instId");
        const bool pending = request.path == "/api/v5/trade/orders-pending";
        const bool history = request.path == "/api/v5/trade/orders-history";
        const bool fills = request.path == "/api/v5/trade/fills";
        if (pending || history || fills) {
            std::string refused;
            const auto page = page_of(request, !pending, refused);
            if (!page) {
                return OkxRestReply::error(OkxTrading::PARAMETER_ERROR,
                                           "Parameter " + refused + " error");
            }
            if (pending) return OkxRestReply::data(trading->pending_orders(inst_id, *page).dump());
            if (fills) return OkxRestReply::data(trading->fills(inst_id, *page).dump());
            const OkxAccountOutcome ended =
                trading->ended_orders(query_parameter(request.query, "instType"), inst_id, *page);
            if (ended.code != "0") return OkxRestReply::error(ended.code, ended.message);
            return OkxRestReply::data(ended.data.dump());
        }
        if (request.path == "/api/v5/account/positions") {
            return OkxRestReply::data(trading->positions(inst_id).dump());
        }
        if (request.path == "/api/v5/account/balance") {
            return OkxRestReply::data(trading->balance().dump());
        }
    }
    return RestReply::raw(404, R"({"msg":"Not Found","code":"404"})");
}

void OkxProtocol::answer(const VenueConnection& connection, const std::string& text) {
    if (text == "ping") {
        connection.reply("pong");
        return;
    }
    const Json frame = Json::parse(text, nullptr, false);
    const std::string op = frame.is_object() ? text_member(frame, "op") : "";
    if (op.empty()) {
        connection.reply(event_error(connection, "60012", "Invalid request: " + text));
    } else if (op == "login") {
        handle_login(connection, frame);
    } else if (op == "subscribe" || op == "unsubscribe") {
        handle_subscription(connection, op, frame, text);
    } else if (const auto trading =
                   sessions.read([](const Sessions& state) { return state.trading; })) {
        if (auto outcome = trading->operate(frame)) {
            const bool unanswered = sessions.change([&](Sessions& state) {
                std::size_t* left = op == "order"         ? &state.unanswered_orders
                                    : op == "amend-order" ? &state.unanswered_amends
                                                          : &state.unanswered_cancels;
                if (*left == 0) return false;
                --*left;
                return true;
            });
            // Taken by the venue with its answer and its pushes lost.
            if (unanswered) return;
            connection.reply(outcome->reply);
            deliver(outcome->pushes);
        }
    }
}

void OkxProtocol::deliver(const std::vector<OkxPush>& pushes) {
    for (const auto& push : pushes) {
        const auto targets = sessions.read([&](const Sessions& state) {
            std::vector<VenueConnection> selected;
            const auto found = state.subscriptions.find(PRIVATE_PATH);
            if (found == state.subscriptions.end()) return selected;
            for (const auto& [number, connection] : state.private_connections) {
                const bool subscribed =
                    std::any_of(found->second.begin(), found->second.end(),
                                [&, number = number](const OkxSubscription& entry) {
                                    return entry.connection == number && receives(entry, push);
                                });
                if (subscribed) selected.push_back(connection);
            }
            return selected;
        });
        for (const auto& connection : targets) connection.send(push.text);
    }
}

void OkxProtocol::ended(const VenueConnection& connection) {
    sessions.change([&](Sessions& state) {
        state.logged_in.erase(connection.number());
        state.private_connections.erase(connection.number());
        std::erase_if(state.subscriptions[connection.path()], [&](const OkxSubscription& entry) {
            return entry.connection == connection.number();
        });
    });
}

void OkxProtocol::handle_login(const VenueConnection& connection, const Json& frame) {
    const auto args = frame.find("args");
    bool valid = false;
    if (args != frame.end() && args->is_array() && args->size() == 1 && args->front().is_object()) {
        const Json& login = args->front();
        const bool fresh =
            sessions.read([](const Sessions& state) { return state.fresh_timestamps; });
        valid = valid_login(text_member(login, "apiKey"), text_member(login, "passphrase"),
                            text_member(login, "timestamp"), text_member(login, "sign"),
                            credentials, fresh);
    }
    const auto mode = sessions.change([&](Sessions& state) {
        if (valid && state.login_mode != OkxVenue::LoginMode::refuse) {
            state.logged_in.insert(connection.number());
            if (connection.path() == PRIVATE_PATH) {
                state.private_connections.insert_or_assign(connection.number(), connection);
            }
            ++state.logins;
        }
        return state.login_mode;
    });
    if (mode == OkxVenue::LoginMode::ignore) return;
    if (valid && mode == OkxVenue::LoginMode::check) {
        connection.reply(Json{{"event", "login"},
                              {"code", "0"},
                              {"msg", ""},
                              {"connId", okx_connection_id(connection)}}
                             .dump());
    } else {
        connection.reply(event_error(connection, "60009", "Login failed."));
    }
}

void OkxProtocol::handle_subscription(const VenueConnection& connection, const std::string& op,
                                      const Json& frame, const std::string& frame_text) {
    const auto args = frame.find("args");
    if (args == frame.end() || !args->is_array() || args->empty()) {
        connection.reply(event_error(connection, "60012", "Invalid request: " + frame_text));
        return;
    }
    for (const Json& arg : *args) {
        if (!arg.is_object() || text_member(arg, "channel").empty()) {
            connection.reply(event_error(connection, "60012", "Invalid request: " + frame_text));
            continue;
        }
        const bool subscribed = sessions.change([&](Sessions& state) {
            if (connection.path() == PRIVATE_PATH &&
                !state.logged_in.contains(connection.number())) {
                return false;
            }
            auto& entries = state.subscriptions[connection.path()];
            const std::string channel = text_member(arg, "channel");
            const std::string inst_id = text_member(arg, "instId");
            const std::string inst_type = text_member(arg, "instType");
            std::erase_if(entries, [&](const OkxSubscription& entry) {
                return entry.connection == connection.number() && entry.channel == channel &&
                       entry.inst_id == inst_id && entry.inst_type == inst_type;
            });
            if (op == "subscribe") {
                entries.push_back({connection.number(), channel, inst_type, inst_id, arg.dump()});
            }
            return true;
        });
        if (!subscribed) {
            connection.reply(event_error(connection, "60011", "Please log in"));
            continue;
        }
        connection.reply(
            Json{{"event", op}, {"arg", arg}, {"connId", okx_connection_id(connection)}}.dump());
    }
}

}  // namespace tavro::test
