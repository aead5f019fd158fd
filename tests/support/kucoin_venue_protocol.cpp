#include "support/kucoin_venue_protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/kucoin_venue_authentication.hpp"
#include "support/kucoin_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const std::set<std::string> PUBLIC_CHANNELS = {"obu", "trade", "mark-price", "funding-fee"};
const std::set<std::string> PRIVATE_CHANNELS = {"position", "order", "leverage", "execution"};
// Private channels that name no symbol.
const std::set<std::string> ACCOUNT_CHANNELS = {"leverage", "execution"};
const std::set<std::string> BOOK_DEPTHS = {"1", "5", "50"};
constexpr std::int64_t default_page_size = 20;
constexpr std::int64_t largest_page_size = 100;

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

// The records of `symbol`, at most the query's "pageSize" of them.
Json orders_page(const std::string& query, const Json& records) {
    const auto asked = milliseconds_of(query_parameter(query, "pageSize"));
    const std::int64_t page_size =
        asked ? std::clamp<std::int64_t>(*asked, 1, largest_page_size) : default_page_size;
    const std::string symbol = query_parameter(query, "symbol");
    Json items = Json::array();
    for (const Json& record : records) {
        if (static_cast<std::int64_t>(items.size()) == page_size) break;
        if (symbol.empty() || text_member(record, "symbol") == symbol) items.push_back(record);
    }
    return orders_data(page_size, items);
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
    return account.read([&](const Account& state) {
        return std::any_of(
            state.instruments.begin(), state.instruments.end(),
            [&](const KuCoinInstrument& instrument) { return instrument.symbol == symbol; });
    });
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
        return success(positions_data(state.positions));
    } else if (path == KuCoinVenue::BALANCE) {
        const std::string account_type = query_parameter(query, "accountType");
        if (account_type.empty()) return parameter_error("accountType");
        return success(balance_data(account_type, state.balances));
    } else if (path == KuCoinVenue::OPEN_ORDERS) {
        return success(orders_page(query, state.open_orders));
    } else if (path == KuCoinVenue::ORDER_HISTORY) {
        return success(orders_page(query, state.order_history));
    } else if (path == KuCoinVenue::LEVERAGE) {
        if (!lists(symbol)) return parameter_error("symbol");
        const auto found = state.leverages.find(symbol);
        return success(leverage_data(symbol, found == state.leverages.end()
                                                 ? std::string(DEFAULT_LEVERAGE)
                                                 : found->second));
    }
    return not_found;
}

RestReply KuCoinProtocol::answer_modify_leverage(const RestRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("leverage") || !body["leverage"].is_number()) {
        return parameter_error("leverage");
    }
    const std::string symbol = text_member(body, "symbol");
    const double leverage = body["leverage"].get<double>();
    const bool changed = account.change([&](Account& state) {
        const auto instrument =
            std::find_if(state.instruments.begin(), state.instruments.end(),
                         [&](const KuCoinInstrument& listed) { return listed.symbol == symbol; });
        if (instrument == state.instruments.end() || leverage < 1 ||
            leverage > number_or_zero(instrument->max_leverage)) {
            return false;
        }
        state.leverages[symbol] = decimal_text(leverage);
        return true;
    });
    if (!changed) return parameter_error("symbol or leverage");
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
    } else if (frame.contains("action") && connection.path() != KuCoinVenue::TRADING_PATH) {
        subscribe(connection, frame);
    }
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

void KuCoinProtocol::subscribe(const VenueConnection& connection, const Json& frame) {
    const std::string action = text_member(frame, "action");
    const std::string channel = text_member(frame, "channel");
    const std::string symbol = text_member(frame, "symbol");
    const std::string depth = text_member(frame, "depth");
    const std::string trade_type = text_member(frame, "tradeType");
    const bool private_path = connection.path() == KuCoinVenue::PRIVATE_PATH;
    bool served = false;
    if (private_path) {
        served = PRIVATE_CHANNELS.contains(channel) && trade_type == "UNIFIED" &&
                 (ACCOUNT_CHANNELS.contains(channel) || lists(symbol));
    } else if (PUBLIC_CHANNELS.contains(channel) && lists(symbol)) {
        // The book and the trades are asked for by trade type, with the book's depth.
        served = channel == "obu"     ? trade_type == "FUTURES" && BOOK_DEPTHS.contains(depth)
                 : channel == "trade" ? trade_type == "FUTURES"
                                      : true;
    }
    if (!served || (action != "SUBSCRIBE" && action != "UNSUBSCRIBE")) return;
    sessions.change([&](Sessions& state) {
        if (private_path && !state.logged_in.contains(connection.number())) return;
        auto& entries = state.subscriptions[connection.path()];
        const auto same = [&](const Subscription& entry) {
            return entry.connection == connection && entry.channel == channel &&
                   entry.symbol == symbol;
        };
        if (action == "UNSUBSCRIBE") {
            std::erase_if(entries, same);
        } else if (std::none_of(entries.begin(), entries.end(), same)) {
            entries.push_back({connection, channel, symbol, depth});
        }
    });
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
    });
}

}  // namespace tavro::test
