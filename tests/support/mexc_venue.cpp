#include "support/mexc_venue.hpp"

#include <algorithm>

#include "support/mexc_venue_protocol.hpp"
#include "support/mexc_venue_records.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// Sets the level at `level.price` on one side (removes it for a volume of 0), keeping the side
// best first.
void apply_mexc_level(std::vector<MexcLevel>& side, const MexcLevel& level, bool ascending) {
    std::erase_if(side, [&](const MexcLevel& held) { return held.price == level.price; });
    if (level.vol > 0) side.push_back(level);
    std::sort(side.begin(), side.end(), [&](const MexcLevel& left, const MexcLevel& right) {
        return ascending ? left.price < right.price : left.price > right.price;
    });
}

}  // namespace

MexcVenue::MexcVenue(const TestCertificate& certificate, MexcCredentials credentials,
                     std::uint16_t port)
    : MexcVenue(std::make_shared<MexcProtocol>(std::move(credentials)), certificate, port) {}

MexcVenue::MexcVenue(std::shared_ptr<MexcProtocol> protocol, const TestCertificate& certificate,
                     std::uint16_t port)
    : LocalVenue(certificate, protocol, port), protocol(protocol) {}

const MexcCredentials& MexcVenue::credentials() const { return protocol->credentials; }

std::string MexcVenue::rest_host() const { return "localhost:" + std::to_string(port()); }

std::string MexcVenue::websocket_host() const { return rest_host() + EDGE_PATH; }

void MexcVenue::set_clock(Clock clock) {
    protocol->state.change([&](MexcProtocol::State& state) { state.clock = std::move(clock); });
}

std::int64_t MexcVenue::now_milliseconds() const { return protocol->now(); }

void MexcVenue::set_contracts(std::vector<MexcContract> contracts) {
    protocol->state.change(
        [&](MexcProtocol::State& state) { state.contracts = std::move(contracts); });
}

std::vector<MexcContract> MexcVenue::contracts() const {
    return protocol->state.read([](const MexcProtocol::State& state) { return state.contracts; });
}

void MexcVenue::set_account_note(const std::string& note) {
    protocol->state.change([&](MexcProtocol::State& state) { state.account_note = note; });
}

void MexcVenue::set_prices(const std::string& symbol, const MexcPrices& prices) {
    protocol->state.change([&](MexcProtocol::State& state) { state.prices[symbol] = prices; });
}

MexcPrices MexcVenue::prices(const std::string& symbol) const {
    return protocol->state.read([&](const MexcProtocol::State& state) {
        const auto found = state.prices.find(symbol);
        return found == state.prices.end() ? MexcPrices{} : found->second;
    });
}

void MexcVenue::set_book(const std::string& symbol, MexcBook book) {
    protocol->state.change(
        [&](MexcProtocol::State& state) { state.books[symbol] = std::move(book); });
}

MexcBook MexcVenue::book(const std::string& symbol) const {
    return protocol->state.read([&](const MexcProtocol::State& state) {
        const auto found = state.books.find(symbol);
        return found == state.books.end() ? MexcBook{} : found->second;
    });
}

void MexcVenue::set_positions(std::vector<MexcPosition> positions) {
    protocol->state.change(
        [&](MexcProtocol::State& state) { state.positions = std::move(positions); });
}

void MexcVenue::set_assets(std::vector<MexcAsset> assets) {
    protocol->state.change([&](MexcProtocol::State& state) { state.assets = std::move(assets); });
}

void MexcVenue::reply(const std::string& key, const std::string& data_json) {
    set_reply(key, RestReply::raw(200, mexc_envelope(data_json)));
}

void MexcVenue::reply_error(const std::string& key, int code, const std::string& message) {
    set_reply(key, RestReply::raw(200, mexc_error(code, message)));
}

void MexcVenue::set_login_mode(LoginMode mode) {
    protocol->state.change([&](MexcProtocol::State& state) { state.login_mode = mode; });
}

std::size_t MexcVenue::push_depth(const MexcDepthFrame& frame) {
    const std::int64_t ts = frame.ts == 0 ? protocol->now() : frame.ts;
    const std::uint64_t version = protocol->state.change([&](MexcProtocol::State& state) {
        MexcBook& book = state.books[frame.symbol];
        for (const auto& level : frame.asks) apply_mexc_level(book.asks, level, true);
        for (const auto& level : frame.bids) apply_mexc_level(book.bids, level, false);
        book.version = frame.version == 0 ? book.version + 1 : frame.version;
        return book.version;
    });
    return protocol->deliver("depth", frame.symbol, depth_frame(frame, version, ts));
}

std::size_t MexcVenue::push_deal(const MexcDeal& deal) {
    const std::int64_t time = protocol->now();
    protocol->state.change(
        [&](MexcProtocol::State& state) { state.prices[deal.symbol].last_price = deal.price; });
    return protocol->deliver("deal", deal.symbol,
                             deal_frame(deal.symbol, deal_record(deal, time), time));
}

std::size_t MexcVenue::push_deals(const std::string& symbol, const std::vector<MexcDeal>& deals) {
    const std::int64_t time = protocol->now();
    Json data = Json::array();
    for (const auto& deal : deals) data.push_back(deal_record(deal, time));
    if (!deals.empty()) {
        protocol->state.change([&](MexcProtocol::State& state) {
            state.prices[symbol].last_price = deals.back().price;
        });
    }
    return protocol->deliver("deal", symbol, deal_frame(symbol, data, time));
}

std::size_t MexcVenue::push_index_price(const std::string& symbol, double price, std::int64_t ts) {
    return push_price("index.price", &MexcPrices::index_price, symbol, price, ts);
}

std::size_t MexcVenue::push_fair_price(const std::string& symbol, double price, std::int64_t ts) {
    return push_price("fair.price", &MexcPrices::fair_price, symbol, price, ts);
}

std::size_t MexcVenue::push_price(const std::string& kind, double MexcPrices::*field,
                                  const std::string& symbol, double price, std::int64_t ts) {
    protocol->state.change(
        [&](MexcProtocol::State& state) { state.prices[symbol].*field = price; });
    return protocol->deliver(
        kind, symbol, price_frame("push." + kind, symbol, price, ts == 0 ? protocol->now() : ts));
}

std::size_t MexcVenue::push_position(const MexcPosition& position, std::int64_t ts) {
    protocol->state.change([&](MexcProtocol::State& state) {
        std::erase_if(state.positions,
                      [&](const MexcPosition& held) { return held.symbol == position.symbol; });
        state.positions.push_back(position);
    });
    return protocol->deliver_private(position_frame(position, ts == 0 ? protocol->now() : ts));
}

bool MexcVenue::wait_for_logins(std::size_t count, std::chrono::milliseconds timeout) {
    return protocol->state.wait(
        timeout, [&](const MexcProtocol::State& state) { return state.logins >= count; });
}

std::vector<MexcSubscription> MexcVenue::subscriptions() const {
    return protocol->state.read([](const MexcProtocol::State& state) {
        std::vector<MexcSubscription> listed;
        for (const auto& entry : state.subscriptions) {
            listed.push_back({entry.connection.number(), entry.kind, entry.symbol});
        }
        return listed;
    });
}

bool MexcVenue::wait_for_subscription(const std::string& kind, const std::string& symbol,
                                      std::chrono::milliseconds timeout) {
    return protocol->state.wait(timeout, [&](const MexcProtocol::State& state) {
        return std::any_of(state.subscriptions.begin(), state.subscriptions.end(),
                           [&](const MexcProtocol::Subscription& entry) {
                               return entry.kind == kind && entry.symbol == symbol;
                           });
    });
}

}  // namespace tavro::test
