#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include "adapters/error_context.hpp"
#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/instrument_records.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "adapters/mexc/poll_replies.hpp"
#include "adapters/venue_numbers.hpp"
#include "adapters/venue_settings.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

std::string MexcServer::http_get_json_v1(const std::string& path, const http::Parameters& params,
                                         bool sign) {
    try {
        return rest.contract_get(path, params, read_api_credentials(*registry), sign,
                                 timestamp_milliseconds(now()));
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::http_get_json_v1()");
    }
}

std::string MexcServer::http_get_json_v3(const std::string& path, const http::Parameters& params) {
    try {
        return rest.account_key_get(path, params, read_api_credentials(*registry),
                                    timestamp_milliseconds(now()));
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::http_get_json_v3()");
    }
}

void MexcServer::fetch_instruments_list() {
    try {
        console::log("Fetching instruments list from exchange...");
        const mexc::ContractList list =
            mexc::read_contracts(http_get_json_v1("api/v1/contract/detail/country", {}, false));
        for (const std::string& line : list.left_out) {
            console::warning("Instrument left out: " + line, "INSTRUMENT LEFT OUT");
        }
        if (list.instruments.empty()) {
            throw tavro::exception("Instruments list fetched from exchange is empty", "");
        }
        std::set<std::shared_ptr<Instrument>> loaded(list.instruments.begin(),
                                                     list.instruments.end());
        console::log("Instruments list fetched from exchange successfully");
        // Readers take the set under the mutex, so the new list replaces the old one at once.
        std::lock_guard lock(instruments_mutex);
        instruments.swap(loaded);
        broadcast_instruments_list();
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::fetch_instruments_list()");
    }
}

void MexcServer::fetch_user_data() {
    try {
        const std::string key = read_api_credentials(*registry).key;
        if (key.empty()) throw tavro::exception("No API Key set in configuration file", "");
        exchange_account.set(
            mexc::read_key_note(http_get_json_v3("api/v3/apiKeyInfo", {{"accessKey", key}})));
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::fetch_user_data()");
    }
}

void MexcServer::fetch_price(const std::string& path, bool symbol_parameter,
                             const char* price_member, ServerField<double>& field,
                             const char* context) {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        const std::string& ticker = question.instrument->ticker;
        http::Parameters parameters;
        if (symbol_parameter) parameters["symbol"] = ticker;
        const std::string address = symbol_parameter ? path : path + ticker;
        take_price(http_get_json_v1(address, parameters, false), price_member, field, question);
    } catch (...) {
        rethrow_with_context(context);
    }
}

void MexcServer::take_price(const std::string& reply, const char* price_member,
                            ServerField<double>& field, const Question& question) {
    const auto reading = mexc::read_price_reply(reply, price_member);
    if (reading) answer(field, reading->price, question, reading->time);
}

void MexcServer::fetch_mark_price() {
    fetch_price("api/v1/contract/fair_price/", false, "fairPrice", mark_price,
                "tavro::adapters::MexcServer::fetch_mark_price()");
}

void MexcServer::fetch_index_price() {
    fetch_price("api/v1/contract/index_price/", false, "indexPrice", index_price,
                "tavro::adapters::MexcServer::fetch_index_price()");
}

void MexcServer::fetch_last_price() {
    fetch_price("api/v1/contract/ticker", true, "lastPrice", last_price,
                "tavro::adapters::MexcServer::fetch_last_price()");
}

void MexcServer::fetch_position() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        take_open_positions(http_get_json_v1("api/v1/private/position/open_positions",
                                             {{"symbol", question.instrument->ticker}}, true),
                            question);
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::fetch_position()");
    }
}

// A list without a position is a flat account, which the venue's records show so.
void MexcServer::take_open_positions(const std::string& reply, const Question& question) {
    const auto record = mexc::read_open_positions(reply);
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    answer(position, ContractQuantity(record ? record->size : 0.0), question);
    answer(entry_price, UsdAmount(record ? record->entry_price : NaN), question);
    answer(liquidation_price, UsdAmount(record ? record->liquidation_price : NaN), question);
    answer(upl_mark, AssetAmount(record ? record->unrealised_profit : 0.0), question);
}

void MexcServer::fetch_assets() {
    try {
        mexc::check_assets_reply(http_get_json_v1("api/v1/private/account/assets", {}, true));
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::fetch_assets()");
    }
}

void MexcServer::fetch_depth_snapshot() {
    try {
        const std::shared_ptr<Instrument> selected = instrument.load();
        if (!selected) return;
        last_snapshot_request = now();
        take_depth_snapshot(
            http_get_json_v1("api/v1/contract/depth/" + selected->ticker, {}, false));
    } catch (...) {
        rethrow_with_context("tavro::adapters::MexcServer::fetch_depth_snapshot()");
    }
}

void MexcServer::take_depth_snapshot(const std::string& reply) {
    const mexc::DepthUpdate snapshot = mexc::read_depth_snapshot(reply);
    std::lock_guard lock(orderbook_mutex);
    mexc::seed(depth_book, snapshot);
    broadcast_orderbook();
    depth_book.levels_changed = false;
}

}  // namespace tavro::adapters
