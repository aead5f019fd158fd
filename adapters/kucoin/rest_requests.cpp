#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "adapters/error_context.hpp"
#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/instrument_records.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/signing.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

constexpr char SET_LEVERAGE_CONTEXT[] = "tavro::adapters::KuCoinServer::set_leverage_proc()";

}  // namespace

std::string KuCoinServer::http_get_json(const std::string& path, const http::Parameters& params) {
    return rest.get(path, params, read_api_credentials(*registry), kucoin::timestamp_text(now()));
}

std::string KuCoinServer::http_post_json(const std::string& path, const std::string& body) {
    return rest.post(path, body, read_api_credentials(*registry), kucoin::timestamp_text(now()));
}

void KuCoinServer::fetch_instruments_list() {
    try {
        console::log("Fetching instruments list from exchange...");
        const auto list = kucoin::read_instruments(
            rest.get("/api/ua/v2/market/instrument", {{"tradeType", "FUTURES"}}));
        std::set<std::shared_ptr<Instrument>> loaded(list.begin(), list.end());
        console::log("Instruments list fetched from exchange successfully");
        // Readers take the set under the mutex, so the new list replaces the old one at once.
        std::lock_guard lock(instruments_mutex);
        instruments.swap(loaded);
        broadcast_instruments_list();
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_instruments_list()");
    }
}

void KuCoinServer::fetch_user_data() {
    try {
        console::log("Fetching user data from exchange...");
        exchange_account.set(
            kucoin::read_account_name(http_get_json("/api/ua/v2/user/api-key", {})));
        console::log("User data fetched from exchange");
    } catch (...) {
        rethrow_with_context("tavro::adapters::KuCoinServer::fetch_user_data()");
    }
}

// The venue is asked on the command thread about the instrument selected when the command came;
// a refusal, a garbage body or a request that brought no response is journalled.
bool KuCoinServer::set_leverage_proc(const double& requested) {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) return false;
    const std::string body =
        nlohmann::json{{"leverage", requested}, {"symbol", selected->ticker}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    post_command(SET_LEVERAGE_CONTEXT, [this, body] { change_leverage(body); });
    return true;
}

void KuCoinServer::change_leverage(const std::string& body) {
    const std::string reply = http_post_json("/api/ua/v2/unified/account/modify-leverage", body);
    try {
        kucoin::Reply(reply, "Unknown error while setting leverage");
    } catch (const kucoin::RefusedReply& refusal) {
        const std::string text = std::string(refusal.what()) + " (Error #" + refusal.code + ")";
        console::log("Leverage not changed: " + text);
        notify_journal_error(text);
    } catch (const tavro::exception& failure) {
        console::log(std::string("Leverage not changed: ") + failure.what());
        notify_journal_error(failure.what());
    }
}

}  // namespace tavro::adapters
