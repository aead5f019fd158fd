#include "support/mexc_venue_protocol.hpp"

#include <algorithm>
#include <chrono>

#include "support/mexc_venue_authentication.hpp"
#include "support/mexc_venue_records.hpp"
#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

const std::string MEXC_PRIVATE_PREFIX = "/api/v1/private/";
const std::string MEXC_ACCOUNT_KEY_PREFIX = "/api/v3/";
const std::string MEXC_FAIR_PRICE_PREFIX = "/api/v1/contract/fair_price/";
const std::string MEXC_INDEX_PRICE_PREFIX = "/api/v1/contract/index_price/";
const std::string MEXC_DEPTH_PREFIX = "/api/v1/contract/depth/";
// The kinds of "sub." and "unsub." methods the venue serves, each for one symbol.
const std::set<std::string> MEXC_KINDS = {"depth",       "depth.full", "deal",         "ticker",
                                          "index.price", "fair.price", "funding.rate", "kline"};
const char* const MEXC_LOGIN_FAILED = "Login failed";
const char* const CONTRACT_MISSING_TEXT = "Contract doesn't exist!";

RestReply mexc_success(const Json& data) { return RestReply::raw(200, mexc_envelope(data.dump())); }

RestReply mexc_contract_missing() {
    return RestReply::raw(200, mexc_error(MexcVenue::CONTRACT_MISSING, "Contract does not exist"));
}

// Five levels a side, one tick apart, around `middle`.
MexcBook mexc_book_around(double middle, double tick) {
    MexcBook book;
    for (int level = 1; level <= 5; ++level) {
        book.asks.push_back({middle + level * tick, 100.0 * level, level});
        book.bids.push_back({middle - level * tick, 100.0 * level, level});
    }
    book.version = 1000;
    return book;
}

}  // namespace

MexcProtocol::MexcProtocol(MexcCredentials credentials) : credentials(std::move(credentials)) {
    state.change([](State& state) {
        state.clock = [] { return std::chrono::system_clock::now(); };
        state.contracts = {{"ETH_USDT", "ETH", "USDT", "USDT", 0.01, 1, 0.01, 200},
                           {"BTC_USDT", "BTC", "USDT", "USDT", 0.1, 1, 0.0001, 500},
                           {"ETH_USD", "ETH", "USD", "ETH", 0.01, 1, 10, 100},
                           {"BTC_USD", "BTC", "USD", "BTC", 0.5, 1, 100, 125}};
        for (const auto& contract : state.contracts) {
            const double middle = contract.base_coin == "BTC" ? 60000 : 3000;
            state.prices[contract.symbol] = {middle + contract.price_unit, middle, middle};
            state.books[contract.symbol] = mexc_book_around(middle, contract.price_unit);
        }
        state.assets = {{"USDT", 10000, 10000}};
    });
}

std::vector<std::string> MexcProtocol::websocket_paths() const { return {MexcVenue::EDGE_PATH}; }

std::int64_t MexcProtocol::now() const {
    const auto clock = state.read([](const State& state) { return state.clock; });
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch())
        .count();
}

bool MexcProtocol::lists(const std::string& symbol) const {
    return state.read([&](const State& state) {
        return std::any_of(state.contracts.begin(), state.contracts.end(),
                           [&](const MexcContract& contract) { return contract.symbol == symbol; });
    });
}

std::optional<RestRefusal> MexcProtocol::check(const RestRequest& request) {
    if (request.path.starts_with(MEXC_PRIVATE_PREFIX)) {
        const auto refusal = check_contract_authentication(request, credentials, now());
        if (!refusal) return std::nullopt;
        return RestRefusal{std::to_string(refusal->code), 200,
                           mexc_error(refusal->code, refusal->message)};
    }
    if (request.path.starts_with(MEXC_ACCOUNT_KEY_PREFIX)) {
        const auto refusal = check_account_key_authentication(request, credentials, now());
        if (!refusal) return std::nullopt;
        return RestRefusal{std::to_string(refusal->code), 400,
                           Json{{"code", refusal->code}, {"msg", refusal->message}}.dump()};
    }
    return std::nullopt;
}

RestReply MexcProtocol::unanswered(const RestRequest& request) {
    const std::int64_t time = now();
    if (auto reply = market_reply(request, time)) return *reply;
    const std::string symbol = query_parameter(request.query, "symbol");
    if (request.path == MEXC_PRIVATE_PREFIX + "position/open_positions") {
        auto positions = state.read([](const State& state) { return state.positions; });
        std::erase_if(positions, [&](const MexcPosition& position) {
            return position.hold_vol == 0 || (!symbol.empty() && position.symbol != symbol);
        });
        return mexc_success(positions_data(positions, time));
    }
    if (request.path == MEXC_PRIVATE_PREFIX + "account/assets") {
        return mexc_success(
            assets_data(state.read([](const State& state) { return state.assets; })));
    }
    if (request.path == MEXC_ACCOUNT_KEY_PREFIX + "apiKeyInfo") {
        const std::string note = state.read([](const State& state) { return state.account_note; });
        return RestReply::raw(200, api_key_info(credentials.api_key, note, time).dump());
    }
    return RestReply::raw(404, mexc_error(404, "Not Found"));
}

std::optional<RestReply> MexcProtocol::market_reply(const RestRequest& request, std::int64_t time) {
    const auto symbol_after = [&](const std::string& prefix) -> std::optional<std::string> {
        if (!request.path.starts_with(prefix)) return std::nullopt;
        return request.path.substr(prefix.size());
    };
    const auto known = [&](const std::string& symbol) { return lists(symbol); };
    const auto prices_of = [&](const std::string& symbol) {
        return state.read([&](const State& state) {
            const auto found = state.prices.find(symbol);
            return found == state.prices.end() ? MexcPrices{} : found->second;
        });
    };
    const auto book_of = [&](const std::string& symbol) {
        return state.read([&](const State& state) {
            const auto found = state.books.find(symbol);
            return found == state.books.end() ? MexcBook{} : found->second;
        });
    };
    if (request.path == "/api/v1/contract/detail/country") {
        return mexc_success(
            contracts_data(state.read([](const State& state) { return state.contracts; })));
    }
    if (const auto symbol = symbol_after(MEXC_FAIR_PRICE_PREFIX)) {
        if (!known(*symbol)) return mexc_contract_missing();
        return mexc_success(fair_price_data(*symbol, prices_of(*symbol).fair_price, time));
    }
    if (const auto symbol = symbol_after(MEXC_INDEX_PRICE_PREFIX)) {
        if (!known(*symbol)) return mexc_contract_missing();
        return mexc_success(index_price_data(*symbol, prices_of(*symbol).index_price, time));
    }
    if (const auto symbol = symbol_after(MEXC_DEPTH_PREFIX)) {
        if (!known(*symbol)) return mexc_contract_missing();
        return mexc_success(depth_data(book_of(*symbol), time));
    }
    if (request.path == "/api/v1/contract/ticker") {
        const std::string symbol = query_parameter(request.query, "symbol");
        if (!symbol.empty()) {
            if (!known(symbol)) return mexc_contract_missing();
            return mexc_success(ticker_data(symbol, prices_of(symbol), book_of(symbol), time));
        }
        Json list = Json::array();
        for (const auto& contract :
             state.read([](const State& state) { return state.contracts; })) {
            list.push_back(ticker_data(contract.symbol, prices_of(contract.symbol),
                                       book_of(contract.symbol), time));
        }
        return mexc_success(list);
    }
    return std::nullopt;
}

void MexcProtocol::answer(const VenueConnection& connection, const std::string& text) {
    const Json frame = Json::parse(text, nullptr, false);
    // MEXC leaves what it cannot read unanswered.
    if (!frame.is_object()) return;
    const std::string method = text_member(frame, "method");
    if (method == "ping") {
        connection.reply(pong_frame(now()));
    } else if (method == "login") {
        log_in(connection, frame);
    } else if (method.starts_with("sub.") || method.starts_with("unsub.")) {
        subscribe(connection, method, frame);
    }
}

void MexcProtocol::log_in(const VenueConnection& connection, const Json& frame) {
    const std::int64_t time = now();
    const auto param = frame.find("param");
    const bool valid = login_accepted(param == frame.end() ? Json() : *param, credentials, time);
    const auto subscribe = frame.find("subscribe");
    const bool private_pushes = subscribe == frame.end() || *subscribe != false;
    const auto mode = state.change([&](State& state) {
        if (valid && state.login_mode != MexcVenue::LoginMode::refuse) {
            ++state.logins;
            if (private_pushes &&
                std::find(state.private_pushes.begin(), state.private_pushes.end(), connection) ==
                    state.private_pushes.end()) {
                state.private_pushes.push_back(connection);
            }
        }
        return state.login_mode;
    });
    if (mode == MexcVenue::LoginMode::ignore) return;
    if (valid && mode == MexcVenue::LoginMode::check) {
        connection.reply(answer_frame("rs.login", "success", time));
    } else {
        connection.reply(answer_frame("rs.error", MEXC_LOGIN_FAILED, time));
    }
}

void MexcProtocol::subscribe(const VenueConnection& connection, const std::string& method,
                             const Json& frame) {
    const std::int64_t time = now();
    const bool adding = method.starts_with("sub.");
    const std::string kind = method.substr(method.find('.') + 1);
    const auto param = frame.find("param");
    const std::string symbol =
        param != frame.end() && param->is_object() ? text_member(*param, "symbol") : "";
    if (!MEXC_KINDS.contains(kind)) {
        connection.reply(answer_frame("rs.error", "Unknown method: " + method, time));
        return;
    }
    if (!lists(symbol)) {
        connection.reply(answer_frame("rs.error", CONTRACT_MISSING_TEXT, time));
        return;
    }
    state.change([&](State& state) {
        auto& entries = state.subscriptions;
        const auto same = [&](const Subscription& entry) {
            return entry.connection == connection && entry.kind == kind && entry.symbol == symbol;
        };
        std::erase_if(entries, same);
        if (adding) entries.push_back({connection, kind, symbol});
    });
    connection.reply(answer_frame("rs." + method, "success", time));
}

std::size_t MexcProtocol::deliver(const std::string& kind, const std::string& symbol,
                                  const std::string& text) {
    const auto targets = state.read([&](const State& state) {
        std::vector<VenueConnection> selected;
        for (const auto& entry : state.subscriptions) {
            if (entry.kind == kind && entry.symbol == symbol) selected.push_back(entry.connection);
        }
        return selected;
    });
    for (const auto& connection : targets) connection.send(text);
    return targets.size();
}

std::size_t MexcProtocol::deliver_private(const std::string& text) {
    const auto targets = state.read([](const State& state) { return state.private_pushes; });
    for (const auto& connection : targets) connection.send(text);
    return targets.size();
}

void MexcProtocol::ended(const VenueConnection& connection) {
    state.change([&](State& state) {
        std::erase(state.private_pushes, connection);
        std::erase_if(state.subscriptions,
                      [&](const Subscription& entry) { return entry.connection == connection; });
    });
}

}  // namespace tavro::test
