#include "support/kucoin_venue_protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <tuple>
#include <utility>

#include "support/kucoin_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const std::set<std::string> PUBLIC_CHANNELS = {"obu", "trade", "mark-price", "funding-fee"};
const std::set<std::string> PRIVATE_CHANNELS = {"position", "order", "leverage", "execution"};
// Private channels that name no symbol.
const std::set<std::string> ACCOUNT_CHANNELS = {"leverage", "execution"};
const std::set<std::string> KUCOIN_BOOK_DEPTHS = {"1", "5", "50"};
const std::set<std::string> TRADING_OPS = {"uta.order", "uta.amend", "uta.cancel"};
const char* const SESSION_UNVERIFIED = "400011";
const char* const SUBSCRIPTION_BEFORE_LOGIN = "Session verification failed.";
const char* const SUBSCRIPTION_NOT_SERVED = "Parameter error: channel, symbol or tradeType";
constexpr std::int64_t default_page_size = 50;
constexpr std::int64_t largest_page_size = 200;
// How far back one request of the history reaches, in milliseconds: seven days.
constexpr std::int64_t history_reach = 7 * 24 * 3600 * 1000LL;
// The latest time a query may name, in milliseconds: the year 5138.
constexpr std::int64_t latest_time = 99'999'999'999'999;
// Records are stamped in nanoseconds, queries in milliseconds.
constexpr std::int64_t nanoseconds_in_a_millisecond = 1'000'000;

// KuCoin's id of a connection, as its welcomes carry it.
std::string session_id(const VenueConnection& connection) {
    char text[40];
    std::snprintf(text, sizeof text, "92f2aec4-d87e-47cc-917d-%012zx", connection.number());
    return text;
}

RestReply success(const Json& data) { return RestReply::raw(200, kucoin_success(data.dump())); }

RestReply parameter_error(const std::string& message) {
    return RestReply::raw(200, kucoin_error("400100", "Parameter Error: " + message));
}

// True when `time` lies within the query's "startAt" and "endAt" (each optional).
bool within(const std::string& query, std::int64_t time) {
    const auto start = milliseconds_of(query_parameter(query, "startAt"));
    const auto end = milliseconds_of(query_parameter(query, "endAt"));
    return (!start || time >= *start) && (!end || time <= *end);
}

// The query's "name" as a whole number in [low, high], `absent` when it is not given; nothing
// for any other text.
std::optional<std::int64_t> bounded_parameter(const std::string& query, const std::string& name,
                                              std::int64_t low, std::int64_t high,
                                              std::int64_t absent) {
    const std::string text = query_parameter(query, name);
    if (text.empty()) return absent;
    const auto number = milliseconds_of(text);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

// The records of the query's "symbol" (all without one) whose "orderTime" lies in [from, to]
// milliseconds.
Json listed_between(const std::string& query, const Json& records, std::int64_t from,
                    std::int64_t to) {
    const std::string symbol = query_parameter(query, "symbol");
    Json listed = Json::array();
    for (const Json& record : records) {
        if (!symbol.empty() && text_member(record, "symbol") != symbol) continue;
        const auto time = record.find("orderTime");
        if (time != record.end() && time->is_number_integer()) {
            const std::int64_t milliseconds =
                time->get<std::int64_t>() / nanoseconds_in_a_millisecond;
            if (milliseconds < from || milliseconds > to) continue;
        }
        listed.push_back(record);
    }
    return listed;
}

// `count` records of `listed` from `first` on.
Json slice(const Json& listed, std::int64_t first, std::int64_t count) {
    Json items = Json::array();
    for (std::int64_t index = first;
         index < first + count && index < static_cast<std::int64_t>(listed.size()); ++index) {
        items.push_back(listed[static_cast<std::size_t>(index)]);
    }
    return items;
}

// The open list's page "pageNumber" of "pageSize" records, within "startAt" and "endAt" when the
// query gives them.
RestReply open_orders_page(const std::string& query, const Json& records) {
    const auto page_size =
        bounded_parameter(query, "pageSize", 1, largest_page_size, default_page_size);
    const auto page_number =
        bounded_parameter(query, "pageNumber", 1, std::numeric_limits<std::int32_t>::max(), 1);
    const auto from = bounded_parameter(query, "startAt", 0, latest_time, 0);
    const auto to = bounded_parameter(query, "endAt", 0, latest_time, latest_time);
    if (!page_size || !page_number || !from || !to) {
        return parameter_error("pageSize, pageNumber, startAt or endAt");
    }
    const Json listed = listed_between(query, records, *from, *to);
    return success({{"pageNumber", *page_number},
                    {"tradeType", "FUTURES"},
                    {"items", slice(listed, (*page_number - 1) * *page_size, *page_size)}});
}

// The history's "pageSize" records after the cursor "lastId" (the first page whatever it names,
// with `repeat`), of the time from "startAt" to "endAt" (now when absent) cut to the reach of one
// request; "lastId" of the reply is the cursor of the page after it.
RestReply history_page(const std::string& query, const Json& records, std::int64_t now,
                       bool repeat) {
    const auto page_size =
        bounded_parameter(query, "pageSize", 1, largest_page_size, default_page_size);
    auto cursor =
        bounded_parameter(query, "lastId", 0, std::numeric_limits<std::int64_t>::max(), 0);
    const auto to = bounded_parameter(query, "endAt", 0, latest_time, now);
    if (!page_size || !cursor || !to) return parameter_error("pageSize, lastId or endAt");
    const auto from = bounded_parameter(query, "startAt", 0, latest_time, *to - history_reach);
    if (!from) return parameter_error("startAt");
    if (repeat) cursor = 0;
    const Json listed = listed_between(query, records, std::max(*from, *to - history_reach), *to);
    const Json items = slice(listed, *cursor, *page_size);
    return success({{"lastId", *cursor + static_cast<std::int64_t>(items.size())},
                    {"tradeType", "FUTURES"},
                    {"items", items}});
}

}  // namespace

KuCoinProtocol::KuCoinProtocol(KuCoinCredentials credentials)
    : credentials(std::move(credentials)) {
    account.change([](Account& state) {
        state.instruments = {{"XBTUSDTM", "0.1", "1", false, "USDT", "125", "0.001"},
                             {"ETHUSDTM", "0.01", "1", false, "USDT", "100", "0.01"},
                             {"XBTUSDM", "0.1", "1", true, "XBT", "75", "1"}};
        state.overview = {"10000", "8000", "100", "0.01"};
        state.balances = {{"USDT", "10000", "10000"}, {"XBT", "0.5", "0.5"}};
    });
    sessions.change([](Sessions& state) {
        state.clock = [] { return std::chrono::system_clock::now(); };
        // The intervals KuCoin's documented welcomes carry.
        state.ping_intervals = {{KuCoinVenue::PUBLIC_PATH, 30000},
                                {KuCoinVenue::PRIVATE_PATH, 30000},
                                {KuCoinVenue::TRADING_PATH, 18000}};
    });
}

std::vector<std::string> KuCoinProtocol::websocket_paths() const {
    return {KuCoinVenue::PUBLIC_PATH, KuCoinVenue::PRIVATE_PATH, KuCoinVenue::TRADING_PATH};
}

std::int64_t KuCoinProtocol::now() const {
    const auto clock = sessions.read([](const Sessions& state) { return state.clock; });
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
        .count();
}

std::int64_t KuCoinProtocol::ping_interval(const std::string& path) const {
    return sessions.read([&](const Sessions& state) { return state.ping_intervals.at(path); });
}

bool KuCoinProtocol::lists(const std::string& symbol) const {
    return instrument(symbol).has_value();
}

std::optional<RestRefusal> KuCoinProtocol::check(const RestRequest& request) {
    // The market data needs no signature; one sent along is checked all the same.
    if (request.path.starts_with("/api/ua/v2/market/") && request.header("KC-API-KEY").empty()) {
        return std::nullopt;
    }
    const auto refusal = check_rest_authentication(request, credentials, now());
    if (!refusal) return std::nullopt;
    return RestRefusal{refusal->code, 401, kucoin_error(refusal->code, refusal->message)};
}

RestReply KuCoinProtocol::unanswered(const RestRequest& request) {
    if (request.method == "POST" && request.path == KuCoinVenue::MODIFY_LEVERAGE) {
        return answer_modify_leverage(request);
    }
    const Account state = account.read([](const Account& state) { return state; });
    const std::string& query = request.query;
    const std::string symbol = query_parameter(query, "symbol");
    const std::string& path = request.path;
    const RestReply not_found = RestReply::raw(404, kucoin_error("404000", "Url Not Found"));
    if (request.method != "GET") return not_found;
    if (path == KuCoinVenue::INSTRUMENTS) {
        if (query_parameter(query, "tradeType") != "FUTURES") return parameter_error("tradeType");
        return success(instruments_data(state.instruments));
    } else if (path == KuCoinVenue::API_KEY) {
        return success(api_key_data(state.account_name, credentials.api_key));
    } else if (path == KuCoinVenue::FEE_RATE) {
        if (!lists(symbol) || query_parameter(query, "tradeType") != "FUTURES") {
            return parameter_error("symbol or tradeType");
        }
        return success(fee_rate_data(symbol, state.maker_fee_rate, state.taker_fee_rate));
    } else if (path == KuCoinVenue::FUNDING_HISTORY) {
        if (!lists(symbol)) return parameter_error("symbol");
        std::vector<KuCoinFunding> listed;
        for (const auto& funding : state.fundings) {
            if (funding.symbol == symbol && within(query, funding.ts)) listed.push_back(funding);
        }
        return success(funding_history_data(listed));
    } else if (path == KuCoinVenue::LEDGER) {
        const std::string currency = query_parameter(query, "currency");
        const std::string business_type = query_parameter(query, "businessType");
        std::vector<KuCoinLedgerEntry> listed;
        for (const auto& entry : state.ledger) {
            if ((currency.empty() || entry.currency == currency) &&
                (business_type.empty() || entry.business_type == business_type) &&
                within(query, entry.ts)) {
                listed.push_back(entry);
            }
        }
        return success(ledger_data(listed));
    } else if (path == KuCoinVenue::OVERVIEW) {
        return success(overview_data(state.overview));
    } else if (path == KuCoinVenue::POSITIONS) {
        return success(positions_data(
            trading.read([](const KuCoinTrading& engine) { return engine.positions(); })));
    } else if (path == KuCoinVenue::BALANCE) {
        const std::string account_type = query_parameter(query, "accountType");
        if (account_type.empty()) return parameter_error("accountType");
        return success(balance_data(account_type, state.balances));
    } else if (path == KuCoinVenue::OPEN_ORDERS) {
        return open_orders_page(query, order_records(true, state));
    } else if (path == KuCoinVenue::ORDER_HISTORY) {
        const bool repeat =
            sessions.read([](const Sessions& switches) { return switches.repeat_history_page; });
        return history_page(query, order_records(false, state), now(), repeat);
    } else if (path == KuCoinVenue::ORDER_DETAIL) {
        return answer_order_detail(query, state);
    } else if (path == KuCoinVenue::LEVERAGE) {
        if (!lists(symbol)) return parameter_error("symbol");
        const auto found = state.leverages.find(symbol);
        return success(leverage_data(symbol, found == state.leverages.end()
                                                 ? std::string(DEFAULT_LEVERAGE)
                                                 : found->second));
    }
    return not_found;
}

Json KuCoinProtocol::order_records(bool open, const Account& state) const {
    Json records = open ? state.open_orders : state.order_history;
    auto taken = trading.read([](const KuCoinTrading& engine) { return engine.orders(); });
    // The history lists the latest first.
    if (!open) std::reverse(taken.begin(), taken.end());
    for (const auto& order : taken) {
        if ((order.status == 2 || order.status == 4) == open) {
            records.push_back(order_rest_record(order));
        }
    }
    return records;
}

RestReply KuCoinProtocol::answer_order_detail(const std::string& query,
                                              const Account& state) const {
    const std::string symbol = query_parameter(query, "symbol");
    const std::string client_oid = query_parameter(query, "clientOid");
    const std::string order_id = query_parameter(query, "orderId");
    if (!lists(symbol) || query_parameter(query, "tradeType") != "FUTURES" ||
        (client_oid.empty() && order_id.empty())) {
        return parameter_error("symbol, tradeType, clientOid or orderId");
    }
    for (const bool open : {true, false}) {
        for (const Json& record : order_records(open, state)) {
            if (text_member(record, "symbol") != symbol) continue;
            if ((!order_id.empty() && text_member(record, "orderId") == order_id) ||
                (order_id.empty() && text_member(record, "clientOid") == client_oid)) {
                return success(record);
            }
        }
    }
    return success(Json());
}

RestReply KuCoinProtocol::answer_modify_leverage(const RestRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("leverage") || !body["leverage"].is_number()) {
        return parameter_error("leverage");
    }
    const std::string symbol = text_member(body, "symbol");
    const double leverage = body["leverage"].get<double>();
    const auto listed = instrument(symbol);
    if (!listed || leverage < 1 || leverage > number_or_zero(listed->max_leverage)) {
        return parameter_error("symbol or leverage");
    }
    const std::string text = decimal_text(leverage);
    account.change([&](Account& state) { state.leverages[symbol] = text; });
    // The private connection hears of the change too.
    deliver(KuCoinVenue::PRIVATE_PATH, "leverage", symbol,
            kucoin_push("leverage.UNIFIED", leverage_event_data(symbol, text)));
    return success(true);
}

void KuCoinProtocol::opened(const VenueConnection& connection) {
    // The trading connection is welcomed only once it has logged in.
    if (connection.path() == KuCoinVenue::TRADING_PATH) return;
    connection.reply(welcome_frame(session_id(connection), ping_interval(connection.path())));
}

void KuCoinProtocol::answer(const VenueConnection& connection, const std::string& text) {
    const Json frame = Json::parse(text, nullptr, false);
    if (!frame.is_object()) return;
    const std::string op = text_member(frame, "op");
    if (op == "ping") {
        connection.reply(pong_frame(frame, now()));
    } else if (op == "auth" && connection.path() != KuCoinVenue::PUBLIC_PATH) {
        authenticate(connection, frame);
    } else if (connection.path() == KuCoinVenue::TRADING_PATH) {
        operate(connection, op, frame);
    } else if (frame.contains("action")) {
        subscribe(connection, frame);
    }
}

void KuCoinProtocol::operate(const VenueConnection& connection, const std::string& op,
                             const Json& frame) {
    const std::int64_t time = now();
    const auto [logged_in, scripted, withheld] = sessions.read([&](const Sessions& state) {
        const auto refusal = state.trading_refusals.find(op);
        return std::tuple{state.logged_in.contains(connection.number()),
                          refusal == state.trading_refusals.end()
                              ? std::optional<KuCoinRefusal>()
                              : std::optional<KuCoinRefusal>(refusal->second),
                          state.withhold_trading_replies};
    });
    const auto reply = [&, withheld = withheld](const std::string& text) {
        if (!withheld) connection.reply(text);
    };
    const auto id = frame.find("id");
    if (id == frame.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        reply(trading_error(
            KuCoinVenue::REQUEST_PARAMETER_ERROR, Json(), op,
            "Please check the param of your request: Field 'id' must be a non-empty string.",
            time));
        return;
    }
    const auto args = frame.find("args");
    if (!TRADING_OPS.contains(op)) {
        reply(trading_error(KuCoinVenue::REQUEST_PARAMETER_ERROR, *id, op,
                            "Please check the param of your request: Field 'op' is not supported.",
                            time));
    } else if (!logged_in) {
        reply(trading_error(SESSION_UNVERIFIED, *id, op, "Session verification failed.", time));
    } else if (scripted) {
        reply(trading_error(scripted->code, *id, op, scripted->message, time));
    } else if (args == frame.end() || !args->is_object()) {
        reply(trading_error(KuCoinVenue::REQUEST_PARAMETER_ERROR, *id, op,
                            "Please check the param of your request: Field 'args' must be an "
                            "object.",
                            time));
    } else {
        const auto listed = instrument(text_member(*args, "symbol"));
        const KuCoinFeeRates fees = fee_rates();
        trading.change([&](KuCoinTrading& engine) {
            const auto outcome = engine.operate(op, *args, listed ? &*listed : nullptr, fees, time);
            reply(outcome.code == KuCoinVenue::SUCCESS
                      ? trading_reply(*id, op, outcome.data, time)
                      : trading_error(outcome.code, *id, op, outcome.message, time));
            deliver_pushes(outcome.pushes);
        });
    }
}

bool KuCoinProtocol::trade(const Trade& operation) {
    const std::int64_t time = now();
    return trading.change([&](KuCoinTrading& engine) {
        const auto pushes = operation(engine, time);
        if (pushes) deliver_pushes(*pushes);
        return pushes.has_value();
    });
}

void KuCoinProtocol::deliver_pushes(const std::vector<KuCoinPush>& pushes) {
    if (!sessions.read([](const Sessions& state) { return state.order_stream; })) return;
    for (const auto& push : pushes) {
        deliver(KuCoinVenue::PRIVATE_PATH, push.channel, push.symbol, push.text);
    }
}

std::optional<KuCoinInstrument> KuCoinProtocol::instrument(const std::string& symbol) const {
    return account.read([&](const Account& state) -> std::optional<KuCoinInstrument> {
        const auto found =
            std::find_if(state.instruments.begin(), state.instruments.end(),
                         [&](const KuCoinInstrument& listed) { return listed.symbol == symbol; });
        if (found == state.instruments.end()) return std::nullopt;
        return *found;
    });
}

KuCoinFeeRates KuCoinProtocol::fee_rates() const {
    return account.read([](const Account& state) {
        return KuCoinFeeRates{number_or_zero(state.maker_fee_rate),
                              number_or_zero(state.taker_fee_rate)};
    });
}

void KuCoinProtocol::authenticate(const VenueConnection& connection, const Json& frame) {
    const bool private_path = connection.path() == KuCoinVenue::PRIVATE_PATH;
    const std::int64_t time = now();
    auto refusal = check_login(frame, private_path, credentials, time);
    const auto mode = sessions.change([&](Sessions& state) {
        const auto found = state.login_modes.find(connection.path());
        const auto mode =
            found == state.login_modes.end() ? KuCoinVenue::LoginMode::check : found->second;
        if (!refusal && mode != KuCoinVenue::LoginMode::refuse) {
            state.logged_in.insert(connection.number());
            ++state.logins[connection.path()];
        }
        return mode;
    });
    if (mode == KuCoinVenue::LoginMode::ignore) return;
    if (!refusal && mode == KuCoinVenue::LoginMode::refuse) refusal = unknown_key_refusal();
    if (private_path) {
        connection.reply(login_reply(!refusal, refusal ? refusal->message : ""));
    } else if (refusal) {
        connection.reply(connection_error_frame(refusal->code, refusal->message, time));
    } else {
        connection.reply(
            trading_welcome_frame(session_id(connection), ping_interval(connection.path())));
    }
}

bool KuCoinProtocol::serves(const VenueConnection& connection, const Json& frame) const {
    const std::string action = text_member(frame, "action");
    const std::string channel = text_member(frame, "channel");
    const std::string symbol = text_member(frame, "symbol");
    const std::string trade_type = text_member(frame, "tradeType");
    if (action != "SUBSCRIBE" && action != "UNSUBSCRIBE") return false;
    if (connection.path() == KuCoinVenue::PRIVATE_PATH) {
        return PRIVATE_CHANNELS.contains(channel) && trade_type == "UNIFIED" &&
               (ACCOUNT_CHANNELS.contains(channel) || lists(symbol));
    }
    if (!PUBLIC_CHANNELS.contains(channel) || !lists(symbol)) return false;
    // The book and the trades are asked for by trade type, with the book's depth.
    if (channel == "obu") {
        return trade_type == "FUTURES" && KUCOIN_BOOK_DEPTHS.contains(text_member(frame, "depth"));
    }
    return channel != "trade" || trade_type == "FUTURES";
}

void KuCoinProtocol::take_subscription(Sessions& state, const VenueConnection& connection,
                                       const Json& frame) {
    const std::string channel = text_member(frame, "channel");
    const std::string symbol = text_member(frame, "symbol");
    auto& entries = state.subscriptions[connection.path()];
    const auto same = [&](const Subscription& entry) {
        return entry.connection == connection && entry.channel == channel && entry.symbol == symbol;
    };
    if (text_member(frame, "action") == "UNSUBSCRIBE") {
        std::erase_if(entries, same);
    } else if (std::none_of(entries.begin(), entries.end(), same)) {
        entries.push_back({connection, channel, symbol, text_member(frame, "depth")});
    }
}

void KuCoinProtocol::subscribe(const VenueConnection& connection, const Json& frame) {
    const bool served = serves(connection, frame);
    const bool subscribing = text_member(frame, "action") == "SUBSCRIBE";
    const auto id = frame.find("id");
    const Json answer_id = id == frame.end() ? Json() : *id;
    std::optional<std::string> refusal;
    const bool held = sessions.change([&](Sessions& state) {
        if (connection.path() == KuCoinVenue::PRIVATE_PATH &&
            !state.logged_in.contains(connection.number())) {
            refusal = SUBSCRIPTION_BEFORE_LOGIN;
            return false;
        }
        if (!served) {
            refusal = SUBSCRIPTION_NOT_SERVED;
            return false;
        }
        const auto answer = state.subscription_answers.find(text_member(frame, "channel"));
        if (subscribing && answer != state.subscription_answers.end()) {
            if (answer->second == KuCoinVenue::SubscriptionAnswer::held) {
                state.held_subscriptions.emplace_back(connection, frame);
                return true;
            }
            if (answer->second == KuCoinVenue::SubscriptionAnswer::refused) {
                refusal = KuCoinVenue::SUBSCRIPTION_REFUSAL;
                return false;
            }
        }
        take_subscription(state, connection, frame);
        return false;
    });
    if (!held) connection.reply(subscription_answer(answer_id, refusal));
}

void KuCoinProtocol::release_subscriptions() {
    const auto released = sessions.change([](Sessions& state) {
        state.subscription_answers.clear();
        for (const auto& [connection, frame] : state.held_subscriptions) {
            take_subscription(state, connection, frame);
        }
        return std::exchange(state.held_subscriptions, {});
    });
    for (const auto& [connection, frame] : released) {
        const auto id = frame.find("id");
        connection.reply(subscription_answer(id == frame.end() ? Json() : *id, std::nullopt));
    }
}

std::size_t KuCoinProtocol::deliver(const std::string& path, const std::string& channel,
                                    const std::string& symbol, const std::string& text) {
    const auto targets = sessions.read([&](const Sessions& state) {
        std::vector<VenueConnection> selected;
        const auto found = state.subscriptions.find(path);
        if (found == state.subscriptions.end()) return selected;
        for (const auto& entry : found->second) {
            if (entry.channel != channel || (!entry.symbol.empty() && entry.symbol != symbol)) {
                continue;
            }
            if (path == KuCoinVenue::PRIVATE_PATH &&
                !state.logged_in.contains(entry.connection.number())) {
                continue;
            }
            selected.push_back(entry.connection);
        }
        return selected;
    });
    for (const auto& connection : targets) connection.send(text);
    return targets.size();
}

void KuCoinProtocol::ended(const VenueConnection& connection) {
    sessions.change([&](Sessions& state) {
        state.logged_in.erase(connection.number());
        std::erase_if(state.subscriptions[connection.path()],
                      [&](const Subscription& entry) { return entry.connection == connection; });
        std::erase_if(state.held_subscriptions,
                      [&](const auto& held) { return held.first == connection; });
    });
}

}  // namespace tavro::test
