#include "support/bybit_venue_protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/bybit_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const char* const CATEGORIES[] = {"spot", "linear", "inverse"};
const int NOT_AUTHORIZED = 10003;
const int DUPLICATE_REQUEST = 20006;
const int UNKNOWN_OP = 10404;
const std::set<std::string> PRIVATE_TOPICS = {"order",
                                              "order.spot",
                                              "order.linear",
                                              "order.inverse",
                                              "order.option",
                                              "position",
                                              "position.linear",
                                              "position.inverse",
                                              "position.option",
                                              "execution",
                                              "execution.spot",
                                              "execution.linear",
                                              "execution.inverse",
                                              "execution.option",
                                              "execution.fast",
                                              "wallet",
                                              "greeks",
                                              "dcp"};
const std::set<std::string> BOOK_DEPTHS = {"1", "50", "200", "500", "1000"};

bool is_category(const std::string& text) {
    return std::find(std::begin(CATEGORIES), std::end(CATEGORIES), text) != std::end(CATEGORIES);
}

// Bybit's id of a connection, as its answers carry it.
std::string connection_id(const VenueConnection& connection) {
    char text[40];
    std::snprintf(text, sizeof text, "cd8b6c1d-5a0e-4f4b-9c3e-%012zx", connection.number());
    return text;
}

// A "req_id" or "reqId" of the frame, copied into `reply` when the frame has one.
void echo(const Json& frame, const char* name, Json& reply) {
    const auto found = frame.find(name);
    if (found != frame.end()) reply[name] = *found;
}

// The answer of a public or private channel to an op: "success" and "ret_msg".
std::string stream_answer(const VenueConnection& connection, const Json& frame,
                          const std::string& op, bool success, const std::string& message) {
    Json reply = {
        {"success", success}, {"ret_msg", message}, {"conn_id", connection_id(connection)}};
    echo(frame, "req_id", reply);
    reply["op"] = op;
    return reply.dump();
}

// The answer of the trade channel to an op: "retCode" and "retMsg".
std::string trade_answer(const VenueConnection& connection, const Json& frame,
                         const std::string& op, int code, const std::string& message) {
    Json reply = Json::object();
    echo(frame, "reqId", reply);
    reply["retCode"] = code;
    reply["retMsg"] = message;
    reply["op"] = op;
    reply["connId"] = connection_id(connection);
    return reply.dump();
}

// The private and trade channels' answer to a ping: "op" "pong" with the venue's time.
std::string pong(const VenueConnection& connection, const Json& frame, std::int64_t now) {
    Json reply = Json::object();
    echo(frame, "req_id", reply);
    reply["op"] = "pong";
    reply["args"] = Json::array({std::to_string(now)});
    reply["conn_id"] = connection_id(connection);
    return reply.dump();
}

RestReply envelope_reply(unsigned status, int code, const std::string& message, const Json& result,
                         std::int64_t now) {
    return RestReply::raw(status, bybit_envelope(code, message, result.dump(), now));
}

}  // namespace

BybitProtocol::BybitProtocol(BybitCredentials credentials) : credentials(std::move(credentials)) {
    sessions.change([](Sessions& state) {
        state.clock = [] { return std::chrono::system_clock::now(); };
        state.wallet = {"25000", "10000", {{"USDT", "10000", "10000"}, {"ETH", "5", "5"}}};
    });
}

std::vector<std::string> BybitProtocol::websocket_paths() const {
    std::vector<std::string> paths;
    for (const char* category : CATEGORIES) paths.push_back(BybitVenue::public_path(category));
    paths.push_back(BybitVenue::PRIVATE_PATH);
    paths.push_back(BybitVenue::TRADE_PATH);
    return paths;
}

std::int64_t BybitProtocol::now() const {
    const auto clock = sessions.read([](const Sessions& state) { return state.clock; });
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
        .count();
}

std::int64_t BybitProtocol::next_sequence() {
    return sessions.change([](Sessions& state) { return ++state.sequence; });
}

std::optional<RestRefusal> BybitProtocol::check(const RestRequest& request) {
    if (request.path.starts_with("/v5/market/")) return std::nullopt;
    const std::int64_t time = now();
    const auto refusal = check_rest_authentication(request, credentials, time);
    if (!refusal) return std::nullopt;
    return RestRefusal{std::to_string(refusal->code), 200,
                       bybit_envelope(refusal->code, refusal->message, "{}", time)};
}

RestReply BybitProtocol::unanswered(const RestRequest& request) {
    const std::int64_t time = now();
    const auto refuse = [&](const std::string& message) {
        return envelope_reply(200, BybitVenue::PARAMETER_ERROR, message, Json::object(), time);
    };
    const auto answer = [&](const Json& result) {
        return envelope_reply(200, 0, "OK", result, time);
    };
    const std::string category = query_parameter(request.query, "category");
    if (request.path == "/v5/market/instruments-info") {
        if (!is_category(category)) return refuse("params error: category is invalid");
        return answer(instruments_result(category, trading->instruments(category)));
    }
    if (request.path == "/v5/user/query-api") {
        const auto [note, user_id] = sessions.read([](const Sessions& state) {
            return std::pair{state.account_note, state.user_id};
        });
        return answer(api_key_result(note, credentials.api_key, user_id));
    }
    if (request.path == "/v5/account/wallet-balance") {
        if (query_parameter(request.query, "accountType") != "UNIFIED") {
            return refuse("accountType only support UNIFIED.");
        }
        return answer(
            wallet_result(sessions.read([](const Sessions& state) { return state.wallet; })));
    }
    if (request.path == "/v5/position/list") {
        if (category != "linear" && category != "inverse") {
            return refuse("params error: category only support linear or inverse");
        }
        auto positions = trading->positions(category);
        const std::string symbol = query_parameter(request.query, "symbol");
        if (!symbol.empty()) {
            if (!trading->lists(category, symbol)) return refuse("params error: symbol invalid");
            std::erase_if(positions,
                          [&](const BybitPosition& position) { return position.symbol != symbol; });
            // A symbol without a position is listed flat.
            if (positions.empty())
                positions.push_back({category, symbol, "", "0", "0", "", "0", "0"});
        }
        return answer(positions_result(category, positions, time));
    }
    if (request.path == "/v5/order/realtime" || request.path == "/v5/order/history") {
        return order_list_reply(request, time);
    }
    if (request.path == "/v5/execution/list") return execution_list_reply(request, time);
    return envelope_reply(404, 10017, "route not found", Json::object(), time);
}

void BybitProtocol::answer(const VenueConnection& connection, const std::string& text) {
    const Json frame = Json::parse(text, nullptr, false);
    if (connection.path() == BybitVenue::TRADE_PATH) {
        answer_trade(connection, frame);
    } else {
        answer_stream(connection, frame);
    }
}

void BybitProtocol::answer_stream(const VenueConnection& connection, const Json& frame) {
    if (!frame.is_object()) {
        connection.reply(stream_answer(connection, Json::object(), "", false,
                                       "error:request is not a JSON object"));
        return;
    }
    const std::string op = text_member(frame, "op");
    const bool private_channel = connection.path() == BybitVenue::PRIVATE_PATH;
    if (op == "ping" && private_channel) {
        connection.reply(pong(connection, frame, now()));
    } else if (op == "ping") {
        connection.reply(stream_answer(connection, frame, "ping", true, "pong"));
    } else if (op == "auth" && private_channel) {
        authenticate(connection, frame);
    } else if (op == "subscribe" || op == "unsubscribe") {
        subscribe(connection, op, frame);
    } else {
        connection.reply(stream_answer(connection, frame, op, false, "error:unsupported op"));
    }
}

void BybitProtocol::answer_trade(const VenueConnection& connection, const Json& frame) {
    if (!frame.is_object()) {
        connection.reply(trade_answer(connection, Json::object(), "", BybitVenue::PARAMETER_ERROR,
                                      "Params Error"));
        return;
    }
    const std::string op = text_member(frame, "op");
    if (op == "ping") {
        connection.reply(pong(connection, frame, now()));
    } else if (op == "auth") {
        authenticate(connection, frame);
    } else if (op == "order.create" || op == "order.amend" || op == "order.cancel") {
        operate(connection, op, frame);
    } else {
        connection.reply(trade_answer(connection, frame, op, UNKNOWN_OP, "op type is not found"));
    }
}

void BybitProtocol::authenticate(const VenueConnection& connection, const Json& frame) {
    const auto args = frame.find("args");
    auto refusal =
        check_websocket_authentication(args == frame.end() ? Json() : *args, credentials, now());
    const auto mode = sessions.change([&](Sessions& state) {
        const auto found = state.auth_modes.find(connection.path());
        const auto mode =
            found == state.auth_modes.end() ? BybitVenue::AuthMode::check : found->second;
        if (!refusal && mode != BybitVenue::AuthMode::refuse) {
            state.authenticated.insert(connection.number());
            ++state.auths[connection.path()];
        }
        return mode;
    });
    if (mode == BybitVenue::AuthMode::ignore) return;
    if (!refusal && mode == BybitVenue::AuthMode::refuse) {
        refusal = BybitRefusal{NOT_AUTHORIZED, "Request not authorized"};
    }
    if (connection.path() == BybitVenue::TRADE_PATH) {
        connection.reply(trade_answer(connection, frame, "auth", refusal ? refusal->code : 0,
                                      refusal ? refusal->message : "OK"));
    } else {
        connection.reply(
            stream_answer(connection, frame, "auth", !refusal, refusal ? refusal->message : ""));
    }
}

bool BybitProtocol::serves(const std::string& path, const std::string& topic) const {
    if (path == BybitVenue::PRIVATE_PATH) return PRIVATE_TOPICS.contains(topic);
    const std::string category = path.substr(std::string("/v5/public/").size());
    const auto first = topic.find('.');
    if (first == std::string::npos) return false;
    const std::string kind = topic.substr(0, first);
    std::string symbol = topic.substr(first + 1);
    if (kind == "orderbook") {
        const auto second = symbol.find('.');
        if (second == std::string::npos || !BOOK_DEPTHS.contains(symbol.substr(0, second))) {
            return false;
        }
        symbol = symbol.substr(second + 1);
    } else if (kind != "tickers" && kind != "publicTrade") {
        return false;
    }
    return trading->lists(category, symbol);
}

void BybitProtocol::subscribe(const VenueConnection& connection, const std::string& op,
                              const Json& frame) {
    const bool private_channel = connection.path() == BybitVenue::PRIVATE_PATH;
    const auto send_answer = [&](const std::string& text) {
        const bool held = sessions.change([&](Sessions& state) {
            if (!state.held_subscription_paths.contains(connection.path())) return false;
            state.held_answers.push_back({connection, text});
            return true;
        });
        if (!held) connection.reply(text);
    };
    const auto refuse = [&](const std::string& message) {
        send_answer(stream_answer(connection, frame, op, false, message));
    };
    const auto args = frame.find("args");
    if (args == frame.end() || !args->is_array() || args->empty() ||
        !std::all_of(args->begin(), args->end(), [](const Json& arg) { return arg.is_string(); })) {
        refuse("error:args must be a list of topics");
        return;
    }
    for (const Json& topic : *args) {
        if (!serves(connection.path(), topic.get<std::string>())) {
            refuse("error:handler not found,topic:" + topic.get<std::string>());
            return;
        }
    }
    const std::string refusal = sessions.change([&](Sessions& state) -> std::string {
        if (private_channel && !state.authenticated.contains(connection.number())) {
            return "Request not authorized";
        }
        auto& entries = state.subscriptions[connection.path()];
        const auto subscribed = [&](const std::string& topic) {
            return std::any_of(entries.begin(), entries.end(), [&](const Subscription& entry) {
                return entry.connection == connection && entry.topic == topic;
            });
        };
        for (const Json& topic : *args) {
            if (op == "subscribe" && subscribed(topic.get<std::string>())) {
                return "error:already subscribed,topic:" + topic.get<std::string>();
            }
        }
        for (const Json& topic : *args) {
            if (op == "subscribe") {
                entries.push_back({connection, topic.get<std::string>()});
            } else {
                std::erase_if(entries, [&](const Subscription& entry) {
                    return entry.connection == connection && entry.topic == topic;
                });
            }
        }
        return "";
    });
    if (!refusal.empty()) {
        refuse(refusal);
        return;
    }
    send_answer(stream_answer(connection, frame, op, true, private_channel ? "" : op));
}

void BybitProtocol::operate(const VenueConnection& connection, const std::string& op,
                            const Json& frame) {
    const std::int64_t time = now();
    const auto request_id = frame.find("reqId");
    // As the switch stood when the request came, so that a test that sees the request taken may
    // turn it off.
    const bool unanswered =
        sessions.read([&](const Sessions& state) { return state.unanswered_ops.contains(op); });
    const auto refusal = sessions.change([&](Sessions& state) -> std::optional<BybitRefusal> {
        if (!state.authenticated.contains(connection.number())) {
            return BybitRefusal{NOT_AUTHORIZED, "Request not authorized"};
        }
        if (request_id != frame.end()) {
            if (!request_id->is_string())
                return BybitRefusal{BybitVenue::PARAMETER_ERROR, "Params Error"};
            if (!state.request_ids[connection.number()]
                     .insert(request_id->get<std::string>())
                     .second) {
                return BybitRefusal{DUPLICATE_REQUEST, "reqId is duplicated"};
            }
        }
        return std::nullopt;
    });
    const auto header = frame.find("header");
    const auto args = frame.find("args");
    BybitOperationOutcome outcome;
    if (refusal) {
        outcome = {refusal->code, refusal->message, Json::object(), {}};
    } else if (auto late = check_request_header(header == frame.end() ? Json() : *header, time)) {
        outcome = {late->code, late->message, Json::object(), {}};
    } else if (args == frame.end() || !args->is_array() || args->size() != 1 ||
               !args->front().is_object()) {
        outcome = {BybitVenue::PARAMETER_ERROR, "Params Error", Json::object(), {}};
    } else if (const auto scripted = sessions.read([&](const Sessions& state) {
                   const auto found = state.trade_refusals.find(op);
                   return found == state.trade_refusals.end()
                              ? std::optional<BybitRefusal>()
                              : std::optional<BybitRefusal>(found->second);
               })) {
        outcome = {scripted->code, scripted->message, Json::object(), {}};
    } else {
        outcome = trading->operate(op, args->front(), time);
    }
    if (unanswered && outcome.ret_code == 0) return;
    Json reply = Json::object();
    echo(frame, "reqId", reply);
    const std::string stamp = std::to_string(time);
    reply["retCode"] = outcome.ret_code;
    reply["retMsg"] = outcome.ret_message;
    reply["op"] = op;
    reply["data"] = outcome.data;
    reply["header"] = {{"X-Bapi-Limit", "10"},
                       {"X-Bapi-Limit-Status", "9"},
                       {"X-Bapi-Limit-Reset-Timestamp", stamp},
                       {"Traceid", "4a4f0d8ec3f0e5c7" + stamp},
                       {"Timenow", stamp}};
    reply["connId"] = connection_id(connection);
    connection.reply(reply.dump());
    if (!outcome.records.empty() &&
        sessions.read([](const Sessions& state) { return state.order_stream; })) {
        deliver_orders(Json(outcome.records));
    }
}

std::size_t BybitProtocol::deliver(const std::string& path, const std::string& topic,
                                   const std::string& text) {
    const auto targets = sessions.read([&](const Sessions& state) {
        std::vector<VenueConnection> selected;
        const auto found = state.subscriptions.find(path);
        if (found == state.subscriptions.end()) return selected;
        for (const auto& entry : found->second) {
            if (entry.topic == topic) selected.push_back(entry.connection);
        }
        return selected;
    });
    for (const auto& connection : targets) connection.send(text);
    return targets.size();
}

std::size_t BybitProtocol::deliver_orders(const Json& data) {
    std::string category;
    if (data.is_array() && !data.empty() && data.front().is_object()) {
        category = text_member(data.front(), "category");
    }
    const std::int64_t time = now();
    std::size_t sent = 0;
    for (const std::string& topic : {std::string("order"), "order." + category}) {
        const auto targets = sessions.read([&](const Sessions& state) {
            std::vector<VenueConnection> selected;
            const auto found = state.subscriptions.find(BybitVenue::PRIVATE_PATH);
            if (found == state.subscriptions.end()) return selected;
            for (const auto& entry : found->second) {
                if (entry.topic == topic &&
                    state.authenticated.contains(entry.connection.number())) {
                    selected.push_back(entry.connection);
                }
            }
            return selected;
        });
        if (targets.empty()) continue;
        const std::string text = order_frame(topic, data, next_sequence(), time);
        for (const auto& connection : targets) connection.send(text);
        sent += targets.size();
    }
    return sent;
}

void BybitProtocol::ended(const VenueConnection& connection) {
    sessions.change([&](Sessions& state) {
        state.authenticated.erase(connection.number());
        state.request_ids.erase(connection.number());
        std::erase_if(state.subscriptions[connection.path()],
                      [&](const Subscription& entry) { return entry.connection == connection; });
        std::erase_if(state.held_answers,
                      [&](const HeldAnswer& held) { return held.connection == connection; });
    });
}

}  // namespace tavro::test
