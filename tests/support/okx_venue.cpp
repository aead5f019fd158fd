/*
 * Puts the test-facing controls of the OKX venue on top of a protocol object that it shares with
 * the LocalVenue base. Settings, login counts, subscriptions and the trading state live in that
 * object's sessions and are reached through its change, read and wait calls. Actions on the market
 * fetch the trading state, let it work out the pushes that result, and hand those to the protocol
 * for delivery. Until enable_trading has run there is no trading state, and such calls do nothing
 * or return an empty or zero result.
 */
#include "support/okx_venue.hpp"

#include <nlohmann/json.hpp>

#include "support/okx_venue_protocol.hpp"

namespace tavro::test {

// The text is pasted into the envelope without being parsed, so it must be complete JSON: "[]"
// gives an empty data list, while an empty string would leave the reply malformed.
RestReply OkxRestReply::data(const std::string& data_json) {
    return raw(200, R"({"code":"0","msg":"","data":)" + data_json + "}");
}

// Built through the JSON library, unlike data above, so quotes or backslashes in the message are
// escaped.
RestReply OkxRestReply::error(const std::string& code, const std::string& message,
                              unsigned status) {
    return raw(status,
               nlohmann::ordered_json{
                   {"code", code}, {"msg", message}, {"data", nlohmann::ordered_json::array()}}
                   .dump());
}

OkxVenue::OkxVenue(const TestCertificate& certificate, OkxCredentials credentials,
                   std::uint16_t port)
    : OkxVenue(std::make_shared<OkxProtocol>(std::move(credentials)), certificate, port) {}

// The base is built before the member, and both must hold the same object, or settings made here
// would not reach the one that serves the connections. The parameter is therefore copied twice;
// moving it into the base could leave the member null.
OkxVenue::OkxVenue(std::shared_ptr<OkxProtocol> protocol, const TestCertificate& certificate,
                   std::uint16_t port)
    : LocalVenue(certificate, protocol, port), protocol(protocol) {}

const OkxCredentials& OkxVenue::credentials() const { return protocol->credentials; }

std::string OkxVenue::public_address() const { return websocket_address(OkxProtocol::PUBLIC_PATH); }

std::string OkxVenue::private_address() const {
    return websocket_address(OkxProtocol::PRIVATE_PATH);
}

void OkxVenue::reply(const std::string& key, const std::string& data_json) {
    set_reply(key, OkxRestReply::data(data_json));
}

void OkxVenue::reply_error(const std::string& key, const std::string& code,
                           const std::string& message) {
    set_reply(key, OkxRestReply::error(code, message));
}

void OkxVenue::set_login_mode(LoginMode mode) {
    protocol->sessions.change([&](OkxProtocol::Sessions& state) { state.login_mode = mode; });
}

void OkxVenue::require_fresh_timestamps(bool required) {
    protocol->sessions.change(
        [&](OkxProtocol::Sessions& state) { state.fresh_timestamps = required; });
}

void OkxVenue::set_position_mode(PositionMode mode) {
    protocol->sessions.change([&](OkxProtocol::Sessions& state) { state.position_mode = mode; });
}

// Parsing comes before the state is touched, so malformed JSON throws and leaves the earlier
// trading state in place. A second call replaces that state as a whole, with its orders, positions
// and balances.
void OkxVenue::enable_trading(const std::string& instruments_json, const OkxBalances& balances) {
    auto trading =
        std::make_shared<OkxTrading>(nlohmann::ordered_json::parse(instruments_json), balances);
    protocol->sessions.change(
        [&](OkxProtocol::Sessions& state) { state.trading = std::move(trading); });
}

std::optional<double> OkxVenue::leverage(const std::string& inst_id,
                                         const std::string& margin_mode) const {
    const auto trading = this->trading();
    return trading ? trading->leverage(inst_id, margin_mode) : std::nullopt;
}

void OkxVenue::set_leverage(const std::string& inst_id, const std::string& margin_mode,
                            double leverage) {
    if (const auto trading = this->trading()) trading->set_leverage(inst_id, margin_mode, leverage);
}

void OkxVenue::set_fee_schedule(const OkxFeeSchedule& schedule) {
    if (const auto trading = this->trading()) trading->set_fee_schedule(schedule);
}

double OkxVenue::position(const std::string& inst_id) const {
    const auto trading = this->trading();
    return trading ? trading->position(inst_id) : 0;
}

// Reading clOrdId with at() makes a record without one throw instead of adding an empty id to the
// list.
std::vector<std::string> OkxVenue::live_orders() const {
    std::vector<std::string> ids;
    if (const auto trading = this->trading()) {
        for (const auto& record : trading->pending_orders("", OkxPage{})) {
            ids.push_back(record.at("clOrdId").get<std::string>());
        }
    }
    return ids;
}

void OkxVenue::push_account() {
    if (const auto trading = this->trading()) protocol->deliver(trading->account_pushes());
}

// Hands out a copy of the shared pointer, so the caller can work on the trading state after the
// read has ended, and the object stays alive even if enable_trading replaces it meanwhile. The
// result is null before trading is on, which is why the callers test it.
std::shared_ptr<OkxTrading> OkxVenue::trading() const {
    return protocol->sessions.read(
        [](const OkxProtocol::Sessions& state) { return state.trading; });
}

void OkxVenue::move_book(const std::string& inst_id, const std::vector<OkxBookLevel>& asks,
                         const std::vector<OkxBookLevel>& bids) {
    const auto trading = this->trading();
    // The book moves first and returns the pushes that follow from it; without the deliver call
    // the fills would happen but no client would hear of them.
    if (trading) protocol->deliver(trading->move_book(inst_id, asks, bids));
}

void OkxVenue::cancel_at_venue(const std::string& cl_ord_id) {
    if (const auto trading = this->trading())
        protocol->deliver(trading->cancel_at_venue(cl_ord_id));
}

void OkxVenue::cancel_all_at_venue() {
    if (const auto trading = this->trading()) protocol->deliver(trading->cancel_all_at_venue());
}

void OkxVenue::fill_at_venue(const std::string& cl_ord_id) {
    if (const auto trading = this->trading()) protocol->deliver(trading->fill_at_venue(cl_ord_id));
}

// Sets the counter rather than adding to it: a call with 2 while 1 is still left makes it 2, and a
// call with 0 ends the silence. Orders, amends and cancels have separate counters.
void OkxVenue::leave_orders_unanswered(std::size_t count) {
    protocol->sessions.change(
        [&](OkxProtocol::Sessions& state) { state.unanswered_orders = count; });
}

void OkxVenue::leave_amends_unanswered(std::size_t count) {
    protocol->sessions.change(
        [&](OkxProtocol::Sessions& state) { state.unanswered_amends = count; });
}

void OkxVenue::leave_cancels_unanswered(std::size_t count) {
    protocol->sessions.change(
        [&](OkxProtocol::Sessions& state) { state.unanswered_cancels = count; });
}

// Nothing is passed to deliver, unlike in cancel_at_venue, so a client learns that the order is
// gone only by asking.
void OkxVenue::forget_order(const std::string& cl_ord_id) {
    if (const auto trading = this->trading()) trading->forget(cl_ord_id);
}

// The count is a running total, so logins made before the call are included. To wait for a
// reconnect after one login, ask for 2; asking for 1 is satisfied at once.
bool OkxVenue::wait_for_logins(std::size_t count, std::chrono::milliseconds timeout) {
    return protocol->sessions.wait(
        timeout, [&](const OkxProtocol::Sessions& state) { return state.logins >= count; });
}

// Returns a copy, so the caller can loop over it while clients subscribe or leave. A path with no
// entry gives an empty list.
std::vector<OkxSubscription> OkxVenue::subscriptions(const std::string& path) const {
    return protocol->sessions.read([&](const OkxProtocol::Sessions& state) {
        const auto found = state.subscriptions.find(path);
        return found == state.subscriptions.end() ? std::vector<OkxSubscription>{} : found->second;
    });
}

}  // namespace tavro::test
